// Audio output: the SDL audio device, the master volume, and the group
// volumes and voice masks the C352 mix uses.
#pragma once
#include <cstdint>
// Opens the audio device once (window runs).
void audio_open();
// Master percent applied to the stereo output.
void audio_set_master_volume(int percent);
// Group volumes in percent and the voice masks (the settings loader fills them).
extern int32_t snd_music_volume;
extern int32_t snd_fx_volume;
extern int32_t snd_voice_volume;
extern uint32_t snd_music_voices;
extern uint32_t snd_speech_voices;
