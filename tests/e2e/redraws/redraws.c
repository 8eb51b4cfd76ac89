/*
 * Loaded into the terminal (LD_PRELOAD) by end-to-end tests: records every area of the window
 * that the web engine asks GTK to draw again, one line per request, into the file named by
 * MERVOLANT_REDRAW_LOG: "<ms since the epoch> <x> <y> <width> <height>", the bounds of the area
 * in the widget's pixels ("... -1 -1 -1 -1" for the whole widget). The request is then passed on.
 * It links nothing: GTK's and cairo's functions are looked up when first called, so a helper
 * process of the engine that never draws loads it without loading GTK.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct {
  int x, y, width, height;
} area_t;

static void note(int x, int y, int w, int h) {
  static FILE* out;
  if (!out) {
    const char* path = getenv("MERVOLANT_REDRAW_LOG");
    if (!path || !(out = fopen(path, "a"))) return;
    setvbuf(out, NULL, _IOLBF, 0);
  }
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  fprintf(out, "%.3f %d %d %d %d\n", t.tv_sec * 1e3 + t.tv_nsec / 1e6, x, y, w, h);
}

void gtk_widget_queue_draw_region(void* widget, const void* region) {
  static void (*next)(void*, const void*);
  static void (*extents)(const void*, area_t*);
  if (!next) {
    next = (void (*)(void*, const void*))dlsym(RTLD_NEXT, "gtk_widget_queue_draw_region");
    extents = (void (*)(const void*, area_t*))dlsym(RTLD_DEFAULT, "cairo_region_get_extents");
  }
  if (extents) {
    area_t a;
    extents(region, &a);
    note(a.x, a.y, a.width, a.height);
  }
  if (next) next(widget, region);
}

void gtk_widget_queue_draw_area(void* widget, int x, int y, int w, int h) {
  static void (*next)(void*, int, int, int, int);
  if (!next) next = (void (*)(void*, int, int, int, int))dlsym(RTLD_NEXT, "gtk_widget_queue_draw_area");
  note(x, y, w, h);
  if (next) next(widget, x, y, w, h);
}

void gtk_widget_queue_draw(void* widget) {
  static void (*next)(void*);
  if (!next) next = (void (*)(void*))dlsym(RTLD_NEXT, "gtk_widget_queue_draw");
  note(-1, -1, -1, -1);
  if (next) next(widget);
}
