#include "pci.h"
