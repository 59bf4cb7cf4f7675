#include "vexo_dos.h"
