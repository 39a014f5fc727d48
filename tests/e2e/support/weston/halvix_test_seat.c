/* A weston module for the end-to-end tests: a seat with a pointer and a keyboard that a test drives
 * through a FIFO, and answers about the compositor's windows and screen.
 *
 * Load with weston --modules=<path>; the FIFO is $HALVIX_WESTON_FIFO (made by the caller). One
 * command a line:
 *   move X Y                 pointer to (X, Y) in global coordinates
 *   button CODE 1|0          press or release an evdev button (BTN_LEFT is 272)
 *   key CODE 1|0             press or release an evdev key
 *   windows PATH             writes one line per mapped toplevel: x y width height app_id title
 *                            (the window geometry that the client declared, in global coordinates;
 *                            app_id "-" when the client set none)
 *   size W H TITLE           asks the toplevel with that title for a new size, as a compositor does
 *   close TITLE              asks the toplevel with that title to close, as a close button does
 *   shot PATH                writes the first output's last frame as binary PPM
 * Every command that names a PATH writes PATH.tmp and renames it, so a reader sees it whole.
 * Other commands write nothing back: their effect is seen in the clients.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <libweston/libweston.h>
#include <libweston-desktop/libweston-desktop.h>
#include <wayland-server-core.h>

/* Declared in libweston's private headers but exported by the library. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *ec, const char *seat_name);
int weston_seat_init_pointer(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time, double x, double y);
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);
void notify_pointer_frame(struct weston_seat *seat);

struct test_seat {
  struct weston_compositor *compositor;
  struct weston_seat seat;
  int fd;
  struct wl_event_source *source;
  char line[4096];
  size_t used;
};

static FILE *open_answer(const char *path, char *tmp, size_t size) {
  snprintf(tmp, size, "%s.tmp", path);
  return fopen(tmp, "wb");
}

static void close_answer(FILE *f, const char *tmp, const char *path) {
  if (!f) return;
  fclose(f);
  rename(tmp, path);
}

/* The desktop surface (a window or a popup such as a menu) of a mapped view, else NULL. */
static struct weston_desktop_surface *toplevel_of(struct weston_view *view) {
  if (!weston_surface_is_mapped(view->surface)) return NULL;
  return weston_surface_get_desktop_surface(view->surface);
}

static struct weston_desktop_surface *find_toplevel(struct test_seat *ts, const char *title) {
  struct weston_view *view;
  wl_list_for_each(view, &ts->compositor->view_list, link) {
    struct weston_desktop_surface *desktop = toplevel_of(view);
    const char *t = desktop ? weston_desktop_surface_get_title(desktop) : NULL;
    if (t && strcmp(t, title) == 0) return desktop;
  }
  return NULL;
}

static void write_windows(struct test_seat *ts, const char *path) {
  char tmp[4200];
  FILE *f = open_answer(path, tmp, sizeof tmp);
  if (!f) return;
  struct weston_view *view;
  wl_list_for_each(view, &ts->compositor->view_list, link) {
    struct weston_desktop_surface *desktop = toplevel_of(view);
    if (!desktop) continue;
    struct weston_geometry g = weston_desktop_surface_get_geometry(desktop);
    const char *title = weston_desktop_surface_get_title(desktop);
    const char *app_id = weston_desktop_surface_get_app_id(desktop);
    fprintf(f, "%d %d %d %d %s %s\n", (int)view->geometry.x + g.x, (int)view->geometry.y + g.y, g.width, g.height,
            app_id && *app_id ? app_id : "-", title ? title : "");
  }
  close_answer(f, tmp, path);
}

static void write_shot(struct test_seat *ts, const char *path) {
  if (wl_list_empty(&ts->compositor->output_list)) return;
  struct weston_output *output = wl_container_of(ts->compositor->output_list.next, output, link);
  const int w = output->current_mode->width, h = output->current_mode->height;
  uint32_t *pixels = malloc((size_t)w * h * 4);
  if (!pixels) return;
  if (ts->compositor->renderer->read_pixels(output, PIXMAN_a8r8g8b8, pixels, 0, 0, w, h) == 0) {
    char tmp[4200];
    FILE *f = open_answer(path, tmp, sizeof tmp);
    if (f) {
      fprintf(f, "P6\n%d %d\n255\n", w, h);
      for (int i = 0; i < w * h; i++) {
        const uint32_t p = pixels[i];
        const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
        fwrite(rgb, 1, 3, f);
      }
      close_answer(f, tmp, path);
    }
  }
  free(pixels);
}

static void run_command(struct test_seat *ts, char *line) {
  struct timespec now;
  weston_compositor_get_time(&now);
  char word[32] = "";
  int offset = 0;
  if (sscanf(line, "%31s %n", word, &offset) < 1) return;
  const char *rest = line + offset;
  double x, y;
  int code, down, w, h, n = 0;
  if (strcmp(word, "move") == 0 && sscanf(rest, "%lf %lf", &x, &y) == 2) {
    notify_motion_absolute(&ts->seat, &now, x, y);
    notify_pointer_frame(&ts->seat);
  } else if (strcmp(word, "button") == 0 && sscanf(rest, "%d %d", &code, &down) == 2) {
    notify_button(&ts->seat, &now, code, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    notify_pointer_frame(&ts->seat);
  } else if (strcmp(word, "key") == 0 && sscanf(rest, "%d %d", &code, &down) == 2) {
    notify_key(&ts->seat, &now, (uint32_t)code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED,
               STATE_UPDATE_AUTOMATIC);
  } else if (strcmp(word, "windows") == 0 && *rest) {
    write_windows(ts, rest);
  } else if (strcmp(word, "size") == 0 && sscanf(rest, "%d %d %n", &w, &h, &n) == 2 && n > 0) {
    struct weston_desktop_surface *desktop = find_toplevel(ts, rest + n);
    if (desktop) weston_desktop_surface_set_size(desktop, w, h);
  } else if (strcmp(word, "close") == 0 && *rest) {
    struct weston_desktop_surface *desktop = find_toplevel(ts, rest);
    if (desktop) weston_desktop_surface_close(desktop);
  } else if (strcmp(word, "shot") == 0 && *rest) {
    write_shot(ts, rest);
  } else {
    weston_log("halvix-test-seat: unknown command: %s\n", line);
  }
}

static int on_readable(int fd, uint32_t mask, void *data) {
  struct test_seat *ts = data;
  (void)mask;
  for (;;) {
    ssize_t got = read(fd, ts->line + ts->used, sizeof ts->line - 1 - ts->used);
    if (got <= 0) break;  /* EAGAIN, or every writer gone (the FIFO stays open for the next one) */
    ts->used += (size_t)got;
    char *start = ts->line, *end;
    while ((end = memchr(start, '\n', ts->line + ts->used - start)) != NULL) {
      *end = '\0';
      run_command(ts, start);
      start = end + 1;
    }
    ts->used -= (size_t)(start - ts->line);
    memmove(ts->line, start, ts->used);
    if (ts->used == sizeof ts->line - 1) ts->used = 0;  /* a line too long: dropped */
  }
  return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]) {
  (void)argc;
  (void)argv;
  const char *fifo = getenv("HALVIX_WESTON_FIFO");
  if (!fifo) {
    weston_log("halvix-test-seat: HALVIX_WESTON_FIFO is not set\n");
    return -1;
  }
  struct test_seat *ts = calloc(1, sizeof *ts);
  if (!ts) return -1;
  ts->compositor = compositor;
  /* Read and write: the FIFO never reports end of file while the module itself holds a writer. */
  ts->fd = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (ts->fd < 0) {
    weston_log("halvix-test-seat: cannot open %s: %s\n", fifo, strerror(errno));
    free(ts);
    return -1;
  }
  weston_seat_init(&ts->seat, compositor, "halvix-test");
  weston_seat_init_pointer(&ts->seat);
  if (weston_seat_init_keyboard(&ts->seat, NULL) < 0) {
    weston_log("halvix-test-seat: no keyboard\n");
    return -1;
  }
  ts->source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), ts->fd, WL_EVENT_READABLE,
                                    on_readable, ts);
  return ts->source ? 0 : -1;
}
