#include "moxctrl.h"
