#include "smbctrl.h"
