#pragma once

// How velko-speech-check ends after loading a model: the app reads what happened to the trial
// load from its exit status.
namespace velko::trial_load {

inline constexpr int kLoaded = 0;
inline constexpr int kLoadFailed = 3;
// The dictionary does not know its own first word: it does not fit the acoustic model.
inline constexpr int kWordUnknown = 4;
// The library ended the program from inside its loader.
inline constexpr int kLibraryExited = 5;

}  // namespace velko::trial_load
