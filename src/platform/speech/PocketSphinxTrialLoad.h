#pragma once

// How velko-speech-check ends after trying a model: the app reads what happened to the trial
// from its exit status.
namespace velko::trial_load {

inline constexpr int kLoaded = 0;
inline constexpr int kLoadFailed = 3;
// The dictionary does not know its own first word: it does not fit the acoustic model.
inline constexpr int kWordUnknown = 4;
// The library ended the program from inside its loader.
inline constexpr int kLibraryExited = 5;
// The model loads, but the trial recording came out as other words.
inline constexpr int kMisheard = 6;
// The model loads, but the trial recording installed beside the checker is missing or cannot be
// read: the model's decoding could not be tried.
inline constexpr int kNoRecording = 7;

// The trial recording, beside the checker: 16 kHz mono 16-bit little-endian samples, no header.
inline constexpr const char* kRecordingName = "velko-speech-check.raw";
// What a sound model hears in it, as the decoder writes it.
inline constexpr const char* kRecordingWords = "our finance director";

}  // namespace velko::trial_load
