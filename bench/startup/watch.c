// Watches a region of an X window for the start-up bench (built by bench.sh).
//   watch settle WID X Y W H OUT.ppm TIMEOUT_MS
//     waits until the region shows something (more than one colour) and has not
//     changed for 2 s, writes it and exits 0; 1 when it never settled.
//   watch match WID X Y W H REF.ppm TIMEOUT_MS
//     polls the region (every 4 ms) until it equals REF.ppm but for a blinking
//     caret's few pixels; prints the CLOCK_REALTIME nanoseconds of that poll and
//     exits 0; 1 when it never matched.
//   watch top WID X W H
//     prints the first row (from the top of the window) whose pixels in columns
//     X..X+W all have the colour #ff0000 (a page with a red background): the
//     height of what a browser draws above its page.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// A caret of one or two pixels' width over a line of text.
#define CARET_PIXELS 64

static int64_t now_ns(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void pause_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000};
  nanosleep(&t, NULL);
}

// Grabs the region as 0xRRGGBB words; NULL while the window cannot be read.
static uint32_t* grab(Display* d, Window w, int x, int y, int width, int height) {
  XImage* image = XGetImage(d, w, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!image) return NULL;
  uint32_t* pixels = malloc(sizeof(uint32_t) * (size_t)width * (size_t)height);
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++)
      pixels[row * width + col] =
          (image->bits_per_pixel == 32 ? ((const uint32_t*)(image->data + (long)row * image->bytes_per_line))[col]
                                       : (uint32_t)XGetPixel(image, col, row)) &
          0xffffff;
  XDestroyImage(image);
  return pixels;
}

static long differing(const uint32_t* a, const uint32_t* b, long n) {
  long count = 0;
  for (long i = 0; i < n; i++) count += a[i] != b[i];
  return count;
}

static int one_colour(const uint32_t* pixels, long n) {
  for (long i = 1; i < n; i++)
    if (pixels[i] != pixels[0]) return 0;
  return 1;
}

static int write_ppm(const char* path, const uint32_t* pixels, int width, int height) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (long i = 0; i < (long)width * height; i++) {
    unsigned char rgb[3] = {(unsigned char)(pixels[i] >> 16), (unsigned char)(pixels[i] >> 8), (unsigned char)pixels[i]};
    fwrite(rgb, 1, 3, f);
  }
  return fclose(f) == 0;
}

static uint32_t* read_ppm(const char* path, int width, int height) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  int w = 0, h = 0, max = 0;
  if (fscanf(f, "P6 %d %d %d", &w, &h, &max) != 3 || w != width || h != height || max != 255) {
    fclose(f);
    return NULL;
  }
  fgetc(f);
  uint32_t* pixels = malloc(sizeof(uint32_t) * (size_t)width * (size_t)height);
  for (long i = 0; i < (long)width * height; i++) {
    unsigned char rgb[3];
    if (fread(rgb, 1, 3, f) != 3) {
      free(pixels);
      fclose(f);
      return NULL;
    }
    pixels[i] = (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2];
  }
  fclose(f);
  return pixels;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignore_errors);
  Window w = (Window)strtoul(argv[2], NULL, 0);
  const char* mode = argv[1];

  if (strcmp(mode, "top") == 0 && argc == 6) {
    int x = atoi(argv[3]), width = atoi(argv[4]), height = atoi(argv[5]);
    for (int tries = 0; tries < 3000; tries++, pause_ms(10)) {
      uint32_t* pixels = grab(d, w, x, 0, width, height);
      if (!pixels) continue;
      for (int row = 0; row < height; row++) {
        int red = 1;
        for (int col = 0; col < width && red; col++) red = pixels[row * width + col] == 0xff0000;
        if (red) {
          printf("%d\n", row);
          return 0;
        }
      }
      free(pixels);
    }
    return 1;
  }

  if (argc != 9) return 2;
  int x = atoi(argv[3]), y = atoi(argv[4]), width = atoi(argv[5]), height = atoi(argv[6]);
  const char* file = argv[7];
  const int64_t deadline = now_ns(CLOCK_MONOTONIC) + (int64_t)atol(argv[8]) * 1000000;
  const long n = (long)width * height;

  if (strcmp(mode, "settle") == 0) {
    uint32_t* last = NULL;
    int64_t since = 0;
    while (now_ns(CLOCK_MONOTONIC) < deadline) {
      pause_ms(100);
      uint32_t* pixels = grab(d, w, x, y, width, height);
      if (!pixels) continue;
      if (one_colour(pixels, n)) {
        free(last);
        last = NULL;
        free(pixels);
        continue;
      }
      if (!last || differing(pixels, last, n) > CARET_PIXELS) {
        free(last);
        last = pixels;
        since = now_ns(CLOCK_MONOTONIC);
        continue;
      }
      free(pixels);
      if (now_ns(CLOCK_MONOTONIC) - since >= 2000000000LL) return write_ppm(file, last, width, height) ? 0 : 1;
    }
    return 1;
  }

  if (strcmp(mode, "match") == 0) {
    uint32_t* reference = read_ppm(file, width, height);
    if (!reference) return 2;
    while (now_ns(CLOCK_MONOTONIC) < deadline) {
      const int64_t at = now_ns(CLOCK_REALTIME);
      uint32_t* pixels = grab(d, w, x, y, width, height);
      if (pixels) {
        const long diff = differing(pixels, reference, n);
        free(pixels);
        if (diff <= CARET_PIXELS) {
          printf("%lld\n", (long long)at);
          return 0;
        }
      }
      pause_ms(4);
    }
    return 1;
  }
  return 2;
}
