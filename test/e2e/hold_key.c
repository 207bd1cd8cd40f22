/* Plays another X client that wants a key combination for itself: grabs it on
 * the root window as a global-shortcut tool does.
 *
 * Usage: velmora_e2e_hold_key <combination>         grab, print "held", keep it
 *                                                   until standard input ends
 *        velmora_e2e_hold_key --try <combination>   grab and let go at once;
 *                                                   exit 0 if the grab was
 *                                                   possible, 1 if another
 *                                                   client holds it
 * A combination is modifiers and a key joined by "+": ctrl, shift, alt, super
 * and an X key name, such as "alt+space". Exit 2 for a usage or display error. */

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <X11/Xlib.h>

static int grab_refused = 0;

static int on_error(Display* display, XErrorEvent* error) {
  (void)display;
  if (error->error_code == BadAccess) grab_refused = 1;
  return 0;
}

static int parse(const char* text, unsigned* modifiers, KeySym* key) {
  char copy[128];
  if (strlen(text) >= sizeof copy) return 0;
  strcpy(copy, text);
  *modifiers = 0;
  *key = NoSymbol;
  for (char* part = strtok(copy, "+"); part != NULL; part = strtok(NULL, "+")) {
    if (strcmp(part, "ctrl") == 0) *modifiers |= ControlMask;
    else if (strcmp(part, "shift") == 0) *modifiers |= ShiftMask;
    else if (strcmp(part, "alt") == 0) *modifiers |= Mod1Mask;
    else if (strcmp(part, "super") == 0) *modifiers |= Mod4Mask;
    else *key = XStringToKeysym(part);
  }
  return *key != NoSymbol;
}

int main(int argc, char** argv) {
  int try_only = argc == 3 && strcmp(argv[1], "--try") == 0;
  if (argc != 2 && !try_only) {
    fprintf(stderr, "usage: %s [--try] <combination>\n", argv[0]);
    return 2;
  }
  unsigned modifiers;
  KeySym key;
  if (!parse(argv[argc - 1], &modifiers, &key)) {
    fprintf(stderr, "unknown combination %s\n", argv[argc - 1]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(display);
  KeyCode code = XKeysymToKeycode(display, key);
  XGrabKey(display, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (grab_refused) {
    printf("taken\n");
    XCloseDisplay(display);
    return 1;
  }
  if (try_only) {
    XUngrabKey(display, code, modifiers, root);
    XCloseDisplay(display);
    return 0;
  }
  printf("held\n");
  fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  XCloseDisplay(display);
  return 0;
}
