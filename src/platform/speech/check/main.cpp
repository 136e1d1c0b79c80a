// velko-speech-check MODEL_FOLDER WORD: loads the speech model in that folder and looks the word
// up in its dictionary, in a program of its own, since PocketSphinx ends the whole process on some
// damaged files. Says what happened by its exit status only (see PocketSphinxTrialLoad.h).
#include <unistd.h>
#include <cstdlib>

#include "platform/speech/PocketSphinxDecoder.h"
#include "platform/speech/PocketSphinxTrialLoad.h"

int main(int argc, char** argv) {
    using namespace velko;
    if (argc != 3) return 2;
    // Should the library call exit(), leave at once with a status that says so.
    std::atexit([] { ::_exit(trial_load::kLibraryExited); });
    int status = trial_load::kLoadFailed;
    try {
        PocketSphinxDecoder decoder(PocketSphinxModel{argv[1]});
        status = decoder.knowsWord(argv[2]) ? trial_load::kLoaded : trial_load::kWordUnknown;
    } catch (...) {
        status = trial_load::kLoadFailed;
    }
    ::_exit(status);
}
