#ifndef SMBCTRL_H
#define SMBCTRL_H

#endif
