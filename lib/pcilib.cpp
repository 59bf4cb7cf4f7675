#include "pcilib.h"
