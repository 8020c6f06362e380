// Audio output: renders the C352 in step with the H8 side's board time,
// folds its four outputs to stereo, queues them on an SDL audio device
// (88,200 Hz, at most a quarter of a second queued) and optionally dumps
// them to a WAV file (QP7_WAV). Holds the group volumes and voice masks
// that the C352 mix reads.
#pragma once
#include <cstdint>

// Output frames rendered so far (88,200 a second of board time).
extern uint64_t snd_frames_rendered;
// Group volumes in percent: music, effects, voice/speech.
extern int32_t snd_music_volume;
extern int32_t snd_fx_volume;
extern int32_t snd_voice_volume;
// Voices mixed as music (default voices 0-15) and always as voice.
extern uint32_t snd_music_voices;
extern uint32_t snd_speech_voices;
// Wave banks whose key-ons go to the voice group; off while hi is 0.
extern uint32_t snd_voice_bank_lo;
extern uint32_t snd_voice_bank_hi;
// Master percent applied to the stereo fold.
extern int32_t audio_master_volume;

// Renders up to h8_board_time, in chunks of at most 256 frames.
void snd_pump_to_time();
// Opens the audio device (window runs); logs and goes on silent on failure.
void audio_open();
// Folds n (at most 256) four-output frames to stereo, dumps and queues them.
void audio_submit(const int16_t *buffer, int n);
// The listener of the `volume` setting (clamped to 0..100).
void audio_set_master_volume(int32_t percent);
// Writes the dump's header and closes it; registered to run at exit.
void wav_write_header();

// Test hooks: the open device (0 = none); preset the dump's frame count as
// if that many frames had been written (the file grows sparsely).
uint32_t audio_test_device();
void audio_test_preset_wav_frames(uint32_t frames);
