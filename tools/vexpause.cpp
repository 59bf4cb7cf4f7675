// vexpause: holds a test sequence until the expected key is pressed or the
// wait has run out, and tells which by its exit status.
//
//   vexpause [Mode] [Delay]
//
// Mode 0 waits for 'Q', mode 1 for 'Y', mode 2 (or below) for no key at all,
// a higher mode shows the help page and waits for 'Y'. Delay is the wait in
// whole seconds (a negative value counts as 1, and 0 still waits one second).
// Exit status 1 when the expected key came in time, else 0.
#include <stdio.h>
#include <stdlib.h>

#include "vexo_dos.h"

static void helppage(void) {
    printf("Usage: vexpause [Mode] [Delay]\n");
    printf("  [Mode]: 0: Exit If user press 'Q'\n");
    printf("          1: Exit If user press 'Y'\n");
    printf("  [Delay]: Delay Time in Second\n");
    printf("  for example : vexpause 0 2\n");
    printf("    Wait User Press 'Q' if they want to exit\n");
    printf("    If User Didn't press 'Q', exit the program after 2 second\n");
}

int main(int argc, char* argv[]) {
    int control = 0;
    int ccnt = 1;
    int count = 0;
    char ch = 0;
    int exitlevel = 0;
    int key_waiting = 0;

    dos_startup(&argc, &argv);

    // Without a mode there is nothing to wait for: show how to call it.
    if (argc < 2) {
        helppage();
        exit(0);
    }

    control = atoi(argv[1]);
    if (control == 0) {
        printf("Press 'Q' to Quit!...............\n");
    } else if (control == 1) {
        printf("Press 'Y' to Continue!...............\n");
    } else if (control > 2) {
        control = 1;
        helppage();
    }

    if (argc > 2) {
        ccnt = atoi(argv[2]);
        if (ccnt < 0) ccnt = 1;
    }

    // The keyboard is looked at once after every whole second.
    do {
        count++;
        delay(1000);
        if (kbhit()) {
            key_waiting = 1;
            break;
        }
    } while (count < ccnt);

    if (key_waiting) {
        ch = (char)getch();
        if ((control == 0 && (ch == 'q' || ch == 'Q')) || (control == 1 && (ch == 'y' || ch == 'Y'))) exitlevel = 1;
    }

    exit(exitlevel);
}
