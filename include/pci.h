#ifndef PCI_H
#define PCI_H

#endif
