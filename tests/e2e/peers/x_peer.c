/* Another X client beside the program: it grabs a key on the root window before the program
 * does (as another app holding a shortcut would) and maps a small window of its own that a test
 * can give the focus to. Prints "ready" once both are done (or "refused" when X refused the
 * grab) and holds them until it is ended by a signal.
 *
 *   x_peer <keysym name> <modifier mask>     e.g.  x_peer j 12   (Control|Mod1) */

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

static int refused = 0;

static int on_error(Display* display, XErrorEvent* error) {
    (void)display;
    if (error->error_code == BadAccess) refused = 1;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: x_peer <keysym> <modifiers>\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    XSetErrorHandler(on_error);
    const Window root = DefaultRootWindow(display);
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[1]));
    XGrabKey(display, code, (unsigned)atoi(argv[2]), root, True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);

    Window window = XCreateSimpleWindow(display, root, 10, 10, 100, 60, 0, 0, 0);
    XStoreName(display, window, "vt-x-peer");
    XMapWindow(display, window);
    XSync(display, False);

    printf(refused ? "refused\n" : "ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
