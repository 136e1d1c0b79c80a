/*
 * Wraps one PocketSphinx decoder: the constructor builds the library's configuration from the
 * model paths and settings and loads it, then startUtterance, repeated process calls, partial and
 * finishUtterance drive one utterance after another. Results are placed on frames and samples
 * counted since construction, so callers subtract their own start. startUtterance saves the live
 * cepstral mean and finishUtterance restores it when nothing was recognised. Word tokens lose
 * their pronunciation suffix, and fillers are dropped before they become segments.
 */
#include "platform/speech/PocketSphinxDecoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <optional>
#include <type_traits>

#include "platform/text/Text.h"

namespace velko {

namespace {

constexpr double kFrameSeconds = 0.01;  // the decoder's frame rate is 100 per second
constexpr double kSampleRate = 16000;

// meanAtStart_ is a vector<float> handed to cmn_live_get and cmn_live_set, which work in mfcc_t;
// with any other mfcc_t the buffer would not match what they read and write.
static_assert(std::is_same_v<mfcc_t, float>, "the cepstral mean is kept as floats");

cmn_t* cepstralMean(ps_decoder_t* decoder) {
    return ps_get_feat(decoder)->cmn_struct;
}

// Markers of the decoder rather than words: <s>, </s>, <sil>, [NOISE], ...
bool isFiller(std::string_view token) {
    // An empty token counts as a filler too, so a null segment word never becomes a segment.
    return token.empty() || token.front() == '<' || token.front() == '[';
}

const char* yesNo(bool on) {
    return on ? "yes" : "no";
}

}  // namespace

PocketSphinxModel PocketSphinxModel::debianUsEnglish() {
    return {"/usr/share/pocketsphinx/model/en-us"};
}

bool PocketSphinxModel::isInstalled() const {
    // The error_code overloads turn a missing or unreadable path into false rather than an
    // exception; the one code is reused and each check overwrites it.
    std::error_code error;
    return std::filesystem::is_directory(acousticModel(), error) &&
           std::filesystem::is_regular_file(languageModel(), error) &&
           std::filesystem::is_regular_file(dictionary(), error);
}

void PocketSphinxDecoder::ConfigDeleter::operator()(cmd_ln_s* config) const {
    cmd_ln_free_r(config);
}

void PocketSphinxDecoder::DecoderDeleter::operator()(ps_decoder_s* decoder) const {
    ps_free(decoder);
}

PocketSphinxDecoder::PocketSphinxDecoder(const PocketSphinxModel& model,
                                         const PocketSphinxSettings& settings) {
    const std::string hmm = model.acousticModel().string();
    const std::string lm = model.languageModel().string();
    const std::string dict = model.dictionary().string();
    const std::string endOfSpeech = std::to_string(settings.endOfSpeechFrames);
    // The library logs every step to stderr unless told otherwise.
    config_.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                              "-dict", dict.c_str(), "-fwdflat", yesNo(settings.flatLexiconPass),
                              "-bestpath", yesNo(settings.bestPathPass), "-vad_postspeech",
                              endOfSpeech.c_str(), "-logfn", "/dev/null", nullptr));
    if (!config_) throw PocketSphinxError("Invalid speech model configuration");
    decoder_.reset(ps_init(config_.get()));
    if (!decoder_)
        throw PocketSphinxError("Failed to load the speech model from " + model.directory.string());
}

PocketSphinxDecoder::~PocketSphinxDecoder() {
    // An open utterance is ended before the members free the decoder; its result is dropped.
    if (inUtterance_) ps_end_utt(decoder_.get());
}

bool PocketSphinxDecoder::knowsWord(const std::string& word) {
    char* pronunciation = ps_lookup_word(decoder_.get(), word.c_str());
    // The pronunciation string belongs to the caller; only whether it was null matters, and
    // comparing the freed pointer with null reads nothing through it.
    ckd_free(pronunciation);
    return pronunciation != nullptr;
}

void PocketSphinxDecoder::startUtterance() {
    cmn_t* mean = cepstralMean(decoder_.get());
    // Sized from the mean's own vector length before cmn_live_get writes that many values into it.
    meanAtStart_.resize(static_cast<size_t>(mean->veclen));
    cmn_live_get(mean, meanAtStart_.data());
    if (ps_start_utt(decoder_.get()) < 0) throw PocketSphinxError("Speech decoding failed");
    inUtterance_ = true;
}

bool PocketSphinxDecoder::process(std::span<const int16_t> samples) {
    if (ps_process_raw(decoder_.get(), samples.data(), samples.size(), FALSE, FALSE) < 0) {
        throw PocketSphinxError("Speech decoding failed");
    }
    // Counts every sample since construction, not per utterance; partial() uses it as the end of
    // the audio heard so far.
    samplesDecoded_ += samples.size();
    return ps_get_in_speech(decoder_.get()) != 0;
}

RecognitionResult PocketSphinxDecoder::partial() {
    int32 score = 0;
    const char* hypothesis = ps_get_hyp(decoder_.get(), &score);
    RecognitionResult result{hypothesis ? hypothesis : "", {}, false};
    for (auto& word : Text::words(result.formattedString)) {
        result.segments.push_back({std::move(word), 0, 0, 0});
    }
    if (!result.formattedString.empty()) placeOnClock(result, false);
    return result;
}

RecognitionResult PocketSphinxDecoder::finishUtterance() {
    // Cleared before ps_end_utt, so a failing end is not tried again by the destructor.
    inUtterance_ = false;
    if (ps_end_utt(decoder_.get()) < 0) throw PocketSphinxError("Speech decoding failed");
    int32 score = 0;
    const char* hypothesis = ps_get_hyp(decoder_.get(), &score);
    RecognitionResult result{hypothesis ? hypothesis : "", {}, true};
    // Only an utterance with no text rolls the mean back; one that recognised words keeps what it
    // learnt.
    if (result.formattedString.empty()) {
        cmn_live_set(cepstralMean(decoder_.get()), meanAtStart_.data());
        return result;
    }
    placeOnClock(result, true);
    return result;
}

void PocketSphinxDecoder::placeOnClock(RecognitionResult& result, bool withWords) {
    logmath_t* logmath = ps_get_logmath(decoder_.get());
    std::optional<int> first;
    int last = 0;
    // Example: segments on frames 120-150 and 151-200 give audioStart 1.2 s and audioEnd 2.01 s;
    // the second word starts 0.31 s into the utterance and lasts 0.5 s.
    for (ps_seg_t* seg = ps_seg_iter(decoder_.get()); seg != nullptr; seg = ps_seg_next(seg)) {
        int start = 0, end = 0;
        ps_seg_frames(seg, &start, &end);
        if (!first) first = start;
        last = end + 1;
        if (!withWords) continue;
        const std::string word = wordOf(ps_seg_word(seg));
        // Fillers are skipped only as words: their frames have already widened the span through
        // first and last.
        if (isFiller(word)) continue;
        int32 acoustic = 0, language = 0, backoff = 0;
        const double posterior =
            logmath_exp(logmath, ps_seg_prob(seg, &acoustic, &language, &backoff));
        result.segments.push_back({word, static_cast<float>(std::clamp(posterior, 0.0, 1.0)),
                                   (start - *first) * kFrameSeconds,
                                   (end - start + 1) * kFrameSeconds});
    }
    // The frame count runs across utterances from the decoder's creation, like samplesDecoded.
    result.audioStart = first.value_or(0) * kFrameSeconds;
    result.audioEnd = std::max(last * kFrameSeconds, result.audioStart);
    // A partial ends no earlier than the audio decoded so far: 48000 samples give 3.0 s even if
    // the last segment ended at 2.4 s.
    if (!withWords) {
        result.audioEnd =
            std::max(result.audioEnd, static_cast<double>(samplesDecoded_) / kSampleRate);
    }
}

// "our(3)" is the third pronunciation of "our".
std::string PocketSphinxDecoder::wordOf(const char* token) {
    std::string word(token ? token : "");
    // The paren > 0 test keeps a token that starts with '(' whole; "our(3)" becomes "our".
    if (auto paren = word.find('('); paren != std::string::npos && paren > 0) word.resize(paren);
    return word;
}

}  // namespace velko
