#ifndef PCILIB_H
#define PCILIB_H

#endif
