/* libVLC alone, the floor of the video benchmarks: plays a clip with the program's three engine
 * options in libVLC's own window. Prints the wall-clock milliseconds (CLOCK_REALTIME) of the play
 * call, then the milliseconds from it to the video output's creation, then keeps playing for the
 * given seconds.
 *
 *   vlc_alone URL [SECONDS]
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <vlc/vlc.h>

static struct timespec started;
static volatile int vout_ms = -1;

static double elapsed_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - started.tv_sec) * 1e3 + (now.tv_nsec - started.tv_nsec) / 1e6;
}

static void on_vout(const struct libvlc_event_t* event, void* data) {
  (void)data;
  if (event->u.media_player_vout.new_count > 0 && vout_ms < 0)
    vout_ms = (int)elapsed_ms();
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s URL [SECONDS]\n", argv[0]);
    return 2;
  }
  double seconds = argc > 2 ? atof(argv[2]) : 0;
  const char* options[] = {"--no-video-title-show", "--no-sub-autodetect-file", "--no-osd"};
  clock_gettime(CLOCK_MONOTONIC, &started);
  libvlc_instance_t* vlc = libvlc_new(3, options);
  if (!vlc)
    return 1;
  libvlc_media_t* media = libvlc_media_new_location(vlc, argv[1]);
  libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
  libvlc_media_release(media);
  libvlc_event_attach(libvlc_media_player_event_manager(player), libvlc_MediaPlayerVout, on_vout,
                      NULL);
  libvlc_video_set_mouse_input(player, 0);
  libvlc_video_set_key_input(player, 0);
  struct timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  clock_gettime(CLOCK_MONOTONIC, &started);
  libvlc_media_player_play(player);
  printf("play_ms %.1f\n", wall.tv_sec * 1e3 + wall.tv_nsec / 1e6);
  fflush(stdout);
  while (vout_ms < 0 && elapsed_ms() < 20000)
    usleep(1000);
  printf("vout_ms %d\n", vout_ms);
  fflush(stdout);
  while (elapsed_ms() < seconds * 1000)
    usleep(10000);
  libvlc_media_stats_t stats;
  libvlc_media_t* m = libvlc_media_player_get_media(player);
  if (m && libvlc_media_get_stats(m, &stats))
    printf("displayed %d decoded_audio %d played_audio %d\n", stats.i_displayed_pictures,
           stats.i_decoded_audio, stats.i_played_abuffers);
  if (m)
    libvlc_media_release(m);
  libvlc_media_player_stop(player);
  libvlc_media_player_release(player);
  libvlc_release(vlc);
  return 0;
}
