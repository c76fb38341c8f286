// Preloaded into the peer browser by bench.sh: its window's default size becomes
// HF_BENCH_WIDTH x HF_BENCH_HEIGHT, so that its page gets the program's page size
// from the first layout on (the browser's own size option is ignored).
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <stdlib.h>

void gtk_window_set_default_size(GtkWindow* window, gint width, gint height) {
  static void (*original)(GtkWindow*, gint, gint);
  if (!original) original = (void (*)(GtkWindow*, gint, gint))dlsym(RTLD_NEXT, "gtk_window_set_default_size");
  const char* w = getenv("HF_BENCH_WIDTH");
  const char* h = getenv("HF_BENCH_HEIGHT");
  original(window, w ? atoi(w) : width, h ? atoi(h) : height);
}
