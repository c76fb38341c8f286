#include "core/heap.hpp"

#include <glib.h>
#include <malloc.h>

#include <atomic>

namespace shell {

namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr gint64 kQuietUs = G_USEC_PER_SEC;

std::atomic<gint64> last_release{0};
std::atomic<bool> trim_pending{false};

gboolean trim_when_quiet(gpointer) {
  const gint64 quiet_for = g_get_monotonic_time() - last_release.load();
  if (quiet_for < kQuietUs) {
    g_timeout_add(static_cast<guint>((kQuietUs - quiet_for) / 1000) + 1, &trim_when_quiet, nullptr);
    return G_SOURCE_REMOVE;
  }
  trim_pending = false;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_heap_policy() {
  // A fixed threshold also stops glibc from raising it after each large free,
  // which would put the next large buffers back into the heap.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLarge));
}

void note_large_release(std::size_t bytes) {
  if (bytes < kLarge) return;
  last_release = g_get_monotonic_time();
  if (trim_pending.exchange(true)) return;
  // The timeout lives in the main context, whichever thread noted the release.
  g_timeout_add(static_cast<guint>(kQuietUs / 1000), &trim_when_quiet, nullptr);
}

}  // namespace shell
