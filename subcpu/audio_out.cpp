// Audio output: the pump that renders the C352 up to the H8 side's board
// time, the stereo fold, the SDL queue and the WAV dump, and the voice
// statistics switches.
#include "subcpu/audio_out.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gamedata/game_desc.h"
#include "subcpu/c352.h"
#include "subcpu/h8_sched.h"

// Turns elapsed board time into sound. snd_pump_to_time works out how many frames are due and has
// the C352 render them in chunks of at most 256. audio_submit folds each chunk to stereo and hands
// it to the dump and the SDL queue, either of which may be absent. audio_out holds the state these
// steps share. Environment settings are read at the first submit, so a dump works even if
// audio_open never ran. The frame count here is the clock for the pump and the statistics.
uint64_t snd_frames_rendered;
int32_t snd_music_volume = 100;
int32_t snd_fx_volume = 100;
int32_t snd_voice_volume = 100;
uint32_t snd_music_voices = 0xFFFF;
uint32_t snd_speech_voices;   // the descriptor's defaults are copied at the first use
uint32_t snd_voice_bank_lo;
uint32_t snd_voice_bank_hi;
int32_t audio_master_volume = 100;

enum {
    AUDIO_CHUNK = 256,                         // frames per render and submit
    AUDIO_RATE = 88200,
    AUDIO_QUEUE_LIMIT = 88200,                 // bytes: a quarter of a second
    WAV_HEADER = 44,
};
// The RIFF size (data bytes + 36) must fit in 32 bits.
static const uint32_t WAV_MAX_FRAMES = (0xFFFFFFFFu - 36) / 4;

// The stereo buffer can be refilled for each chunk because SDL_QueueAudio copies what it is given.
struct AudioOutput {
    SDL_AudioDeviceID device;                // 0 = none
    int16_t stereo[AUDIO_CHUNK * 2];         // left, right, stored little-endian
    int32_t env_read;                        // the first-submit work is done
    int32_t voice_defaults_copied;
    uint32_t wav_frames;                     // frames written to the dump
    int wav;                                 // the dump's descriptor, -1 = none
};
// The dump starts at -1 because 0 is a valid file descriptor, while SDL never returns 0 for an
// open device.
static AudioOutput audio_out = {0, {}, 0, 0, 0, -1};
static char wav_path[4096];

static int16_t snd_render_buf[AUDIO_CHUNK * 4];  // FL, FR, RL, RR

// Voice statistics (QP7_VOXSTAT) and the register log (QP7_VOXLOG).
struct VoiceStat {
    uint64_t busy;      // frames busy in all
    uint64_t run;       // frames of the current run
    uint64_t max_run;
    uint32_t runs;
};
static VoiceStat snd_vox[32];
static uint64_t snd_chunks;
// Both switches hold -1 until snd_voice_stats has looked at the environment, then 0 or 1.
static int snd_voxstat = -1;
static int snd_voxlog = -1;
static uint64_t snd_voxlog_next;

uint32_t audio_test_device() { return audio_out.device; }

// Runs once, from audio_open or the first submit, whichever comes first. Values set before that
// are overwritten; later changes stay.
static void audio_copy_voice_defaults() {
    if (audio_out.voice_defaults_copied) return;
    audio_out.voice_defaults_copied = 1;
    snd_speech_voices = game_desc.voice_group_mask;
    snd_voice_bank_lo = game_desc.voice_bank_low;
    snd_voice_bank_hi = game_desc.voice_bank_high;
}

void audio_open() {
    audio_copy_voice_defaults();
    // A failed open leaves the device at 0, so a later call tries again.
    if (audio_out.device) return;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "[QP7] no audio: %s\n", SDL_GetError());
        return;
    }
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = AUDIO_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = nullptr;  // queued audio
    // With no format changes allowed, SDL converts for the hardware itself, and the queue takes
    // exactly the rate and layout asked for. The device opens paused, hence the unpause below.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        std::fprintf(stderr, "[QP7] no audio device: %s\n", SDL_GetError());
        return;
    }
    audio_out.device = dev;
    SDL_PauseAudioDevice(dev, 0);
}

void audio_set_master_volume(int32_t percent) {
    audio_master_volume = percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

static void put_le16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static void put_le32(uint8_t *p, uint32_t v) {
    put_le16(p, v & 0xFFFF);
    put_le16(p + 2, v >> 16);
}

// Finishes the dump: fills in the 44 bytes left free at its start, then closes it. pwrite takes
// its own offset, so the append position does not matter. Setting the descriptor to -1 makes a
// second call, such as the one at exit after an early end, do nothing.
void wav_write_header() {
    if (audio_out.wav < 0) return;
    uint32_t data = audio_out.wav_frames * 4;
    uint8_t h[WAV_HEADER];
    std::memcpy(h, "RIFF", 4);
    put_le32(h + 4, data + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);
    put_le16(h + 22, 2);
    put_le32(h + 24, AUDIO_RATE);
    put_le32(h + 28, AUDIO_RATE * 4);
    put_le16(h + 32, 4);
    put_le16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_le32(h + 40, data);
    ssize_t done = 0;
    while (done < WAV_HEADER) {
        ssize_t w = pwrite(audio_out.wav, h + done, WAV_HEADER - done, done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
    }
    close(audio_out.wav);
    audio_out.wav = -1;
}

// Moves the count and the file position together, so the next append lands where the count says.
void audio_test_preset_wav_frames(uint32_t frames) {
    if (audio_out.wav < 0) return;
    audio_out.wav_frames = frames;
    lseek(audio_out.wav, (off_t)WAV_HEADER + (off_t)frames * 4, SEEK_SET);
}

// A decimal or hexadecimal environment number; 0 when unset or without digits.
static int env_number(const char *name, int base, long long *out) {
    const char *s = std::getenv(name);
    if (!s) return 0;
    char *end = nullptr;
    // Text after the digits is ignored: "80x" gives 80. In base 16 a leading 0x is accepted.
    long long v = std::strtoll(s, &end, base);
    if (end == s) return 0;
    *out = v;
    return 1;
}

static void env_volume(const char *name, int32_t *vol) {
    long long v;
    if (env_number(name, 10, &v)) *vol = (int32_t)(v < 0 ? 0 : v > 100 ? 100 : v);
}

static void audio_first_submit() {
    // Set first, so the environment is read once even when the dump cannot be opened.
    audio_out.env_read = 1;
    audio_copy_voice_defaults();
    env_volume("QP7_MUSIC_VOL", &snd_music_volume);
    env_volume("QP7_FX_VOL", &snd_fx_volume);
    env_volume("QP7_VOICE_VOL", &snd_voice_volume);
    long long mask;
    if (env_number("QP7_MUSIC_VOICES", 16, &mask)) snd_music_voices = (uint32_t)mask;
    const char *path = std::getenv("QP7_WAV");
    if (path && *path) {
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0 && lseek(fd, WAV_HEADER, SEEK_SET) < 0) {  // a pipe: no header possible
            close(fd);
            fd = -1;
        }
        if (fd >= 0) {  // one that cannot be opened is skipped
            std::snprintf(wav_path, sizeof wav_path, "%s", path);
            audio_out.wav = fd;
            audio_out.wav_frames = 0;
            std::atexit(wav_write_header);
        }
    }
}

// Appends the first n frames of the stereo buffer to the dump. The header counts only whole
// frames that reached the file; a failed write ends the dump there.
static void wav_append(int n) {
    // Checked before writing, in 64 bits so the sum cannot wrap. A chunk that would cross the
    // limit is dropped whole and the dump is closed.
    if ((uint64_t)audio_out.wav_frames + (uint64_t)n > WAV_MAX_FRAMES) {
        std::fprintf(stderr, "[QP7] WAV dump %s reached the 4 GiB limit of the format: later sound is not written\n",
                     wav_path);
        wav_write_header();
        return;
    }
    const uint8_t *bytes = (const uint8_t *)audio_out.stereo;
    size_t len = (size_t)n * 4, done = 0;
    while (done < len) {
        ssize_t w = write(audio_out.wav, bytes + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // Keeps errno before ftruncate can change it. A write that returns 0 sets no errno, so
            // a full disk is reported.
            int err = w < 0 ? errno : ENOSPC;
            audio_out.wav_frames += (uint32_t)(done / 4);
            // Cuts off a partial frame: after 1022 bytes, 255 frames count and the last 2 bytes
            // go.
            if (ftruncate(audio_out.wav, (off_t)WAV_HEADER + (off_t)audio_out.wav_frames * 4) != 0) {
                // a device or a full disk: the header is written all the same
            }
            std::fprintf(stderr, "[QP7] WAV dump %s: write failed (%s)\n", wav_path, std::strerror(err));
            wav_write_header();
            return;
        }
        done += (size_t)w;
    }
    audio_out.wav_frames += (uint32_t)n;
}

static inline int16_t audio_le(int16_t v) {
    if constexpr (std::endian::native == std::endian::big) return (int16_t)SDL_Swap16((uint16_t)v);
    return v;
}

// Applies the master percent and saturates before dividing. The sum of two samples times 100 stays
// within about 6.6 million, so 32 bits are enough. At 100 percent a sum of 40000 gives 4000000 and
// returns 32767; at 50 percent it gives 2000000 and returns 20000.
static inline int16_t audio_fold(int32_t sum, int32_t master) {
    int32_t x = sum * master;
    if (x >= 3276800) return 32767;
    if (x <= -3276900) return -32768;
    return (int16_t)(x / 100);
}

// Takes n frames of four samples. Front and rear left are added into left, front and rear right
// into right.
void audio_submit(const int16_t *buffer, int n) {
    if (!audio_out.env_read) audio_first_submit();
    if (audio_out.device == 0 && audio_out.wav < 0) return;
    while (n > 0) {
        int m = n < AUDIO_CHUNK ? n : AUDIO_CHUNK;
        const int32_t master = audio_master_volume;
        for (int f = 0; f < m; f++) {
            const int16_t *in = buffer + f * 4;
            int16_t l = audio_fold((int32_t)in[0] + in[2], master);
            int16_t r = audio_fold((int32_t)in[1] + in[3], master);
            audio_out.stereo[f * 2] = audio_le(l);
            audio_out.stereo[f * 2 + 1] = audio_le(r);
        }
        if (audio_out.wav >= 0) wav_append(m);
        // When more than the limit is already queued, this chunk is skipped for the device, which
        // bounds the delay. The dump still gets it.
        if (audio_out.device && SDL_GetQueuedAudioSize(audio_out.device) <= AUDIO_QUEUE_LIMIT)
            SDL_QueueAudio(audio_out.device, audio_out.stereo, (Uint32)m * 4);
        buffer += m * 4;
        n -= m;
    }
}

static void snd_voice_stats(int n) {
    if (snd_voxstat < 0) snd_voxstat = std::getenv("QP7_VOXSTAT") ? 1 : 0;
    if (snd_voxlog < 0) snd_voxlog = std::getenv("QP7_VOXLOG") ? 1 : 0;
    if (snd_voxstat) {
        for (int i = 0; i < 32; i++) {
            VoiceStat *st = &snd_vox[i];
            // The flag is read after the chunk was rendered, so a voice that ended within it adds
            // none of its frames.
            if (c352_chip.voices[i].flags & C352_BUSY) {
                st->busy += (uint64_t)n;
                st->run += (uint64_t)n;
            } else if (st->run) {
                // A run is counted only once it ends; one still going is missing from runs and
                // max_run in the report.
                st->runs++;
                if (st->run > st->max_run) st->max_run = st->run;
                st->run = 0;
            }
        }
        if (++snd_chunks % 20000 == 0) {
            std::fprintf(stderr, "[VOXSTAT] after %.0f s:", snd_frames_rendered / 88200.0);
            for (int i = 0; i < 32; i++)
                if (snd_vox[i].busy)
                    std::fprintf(stderr, " v%d busy %.1fs runs %u max %.2fs;", i, snd_vox[i].busy / 88200.0,
                                 snd_vox[i].runs, snd_vox[i].max_run / 88200.0);
            std::fputc('\n', stderr);
        }
    }
    if (snd_voxlog && snd_frames_rendered >= snd_voxlog_next) {
        // Moves to the next whole second: at frame 100000 the next log is due at 176400.
        snd_voxlog_next = (snd_frames_rendered / AUDIO_RATE + 1) * AUDIO_RATE;
        for (int i = 0; i < 32; i++) {
            const C352Voice *v = &c352_chip.voices[i];
            if (!(v->flags & C352_BUSY)) continue;
            std::fprintf(stderr,
                         "[VOX] t%llu v%02d bank %04X start %04X end %04X loop %04X flg %04X frq %04X vol %04X %04X "
                         "cur %d %d\n",
                         (unsigned long long)(snd_frames_rendered / AUDIO_RATE), i, v->bank, v->start, v->end,
                         v->loop, v->flags, v->freq, v->vol_front, v->vol_rear, v->cur_vol[0], v->cur_vol[1]);
        }
    }
}

void snd_pump_to_time() {
    // The target comes from the total board time, not from a step, so division remainders do not
    // add up to drift. The divisor must not be zero.
    uint64_t target = h8_board_time / (uint64_t)game_desc.sound_divisor;
    while (snd_frames_rendered < target) {
        uint64_t left = target - snd_frames_rendered;
        int n = left < AUDIO_CHUNK ? (int)left : AUDIO_CHUNK;
        c352_render(&c352_chip, snd_render_buf, n);
        audio_submit(snd_render_buf, n);
        // Advanced before the statistics run, since they take their time stamps from this count.
        snd_frames_rendered += (uint64_t)n;
        snd_voice_stats(n);
    }
}
