#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/speech/SpeechRecognizer.h"

struct ps_decoder_s;
struct cmd_ln_s;

namespace velko {

// The acoustic model, language model and dictionary of one language, in one folder.
struct PocketSphinxModel {
    std::filesystem::path directory;

    // Debian's US English model (package pocketsphinx-en-us).
    static PocketSphinxModel debianUsEnglish();

    std::filesystem::path acousticModel() const { return directory / "en-us"; }
    std::filesystem::path languageModel() const { return directory / "en-us.lm.bin"; }
    std::filesystem::path dictionary() const { return directory / "cmudict-en-us.dict"; }
    // Whether all three are there.
    bool isInstalled() const;
};

// How the decoder searches and when it decides that speech has ended. The defaults are the app's,
// chosen on fifty-six sales-call sentences in five voices (velko_bench_word_accuracy).
struct PocketSphinxSettings {
    // The second, flat-lexicon pass over the whole utterance once it has ended: a point or two
    // fewer wrong words, but 0.1-1 s between the end of speech and the final text.
    bool flatLexiconPass = false;
    // The best path through the word lattice, as the final words: a few milliseconds of CPU at
    // the end of a sentence, and without it the words are markedly worse.
    bool bestPathPass = true;
    // How long the decoder waits in silence before it ends an utterance, in 10 ms frames. The
    // library's 0.5 s costs every sentence a tenth of a second more: at 0.4 s one sentence of 280
    // was cut at a pause, at 0.35 s six, at 0.3 s twenty-six.
    int endOfSpeechFrames = 40;
};

// Thrown when the decoder cannot load or cannot decode.
class PocketSphinxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One PocketSphinx decoder listening continuously: feed it audio, ask whether it hears speech,
// read its running hypothesis, and close an utterance for the final words with their posterior
// confidences. Not thread-safe: one thread drives it.
class PocketSphinxDecoder {
public:
    // Loads the model (about half a second); throws PocketSphinxError.
    explicit PocketSphinxDecoder(const PocketSphinxModel& model,
                                 const PocketSphinxSettings& settings = {});
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    void startUtterance();
    // Decodes 16 kHz mono samples; answers whether the decoder is inside speech afterwards.
    bool process(std::span<const int16_t> samples);
    // The words heard so far in this utterance, as a partial result (segments without confidence).
    RecognitionResult partial();
    // Ends the utterance: the final result, its words with posterior confidences; fillers and
    // silences are left out. The text is empty when nothing was recognised.
    RecognitionResult finishUtterance();
    bool isInUtterance() const { return inUtterance_; }
    // Whether the dictionary has a pronunciation for `word`.
    bool knowsWord(const std::string& word);
    // Samples decoded since the decoder was made: the clock that results are placed on.
    uint64_t samplesDecoded() const { return samplesDecoded_; }

private:
    static std::string wordOf(const char* token);
    // Places `result` on the decoder's sample clock from the current segmentation; word times
    // become offsets from the utterance's first sound.
    void placeOnClock(RecognitionResult& result, bool withWords);

    struct ConfigDeleter {
        void operator()(cmd_ln_s* config) const;
    };
    struct DecoderDeleter {
        void operator()(ps_decoder_s* decoder) const;
    };
    std::unique_ptr<cmd_ln_s, ConfigDeleter> config_;
    std::unique_ptr<ps_decoder_s, DecoderDeleter> decoder_;
    bool inUtterance_ = false;
    uint64_t samplesDecoded_ = 0;
    // The cepstral mean as it stood when the utterance began. An utterance in which nothing was
    // recognised (the detector woke on a near-silent room) would otherwise leave a mean learnt
    // from silence behind, and the next real sentence comes out garbled.
    std::vector<float> meanAtStart_;
};

}  // namespace velko
