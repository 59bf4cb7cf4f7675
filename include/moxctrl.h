#ifndef MOXCTRL_H
#define MOXCTRL_H

#endif
