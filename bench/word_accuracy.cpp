// What the recogniser's settings cost in words and in time: fifty-six sales-call sentences, said
// by three Festival voices and two espeak-ng voices, each sentence on one side of the call as the
// app hears it (the microphone at 48 kHz, the meeting application's stream at 44.1 kHz, both
// resampled as the sound server resamples for the app: speex, quality 1), in a quiet room's hiss,
// decoded by the app's PocketSphinx decoder in the recogniser's 100 ms steps. For each setting it
// prints the word error rate against the text, by voice and by side; then how many sentences came
// out split in two or lost, the time to close a sentence once the decoder has heard its end
// (wall and CPU), the end-of-speech floor (audio from the last sound of the sentence to the step
// in which the decoder decided that speech had ended) and the two together. A second table does
// the same for shorter end-of-speech waits with the app's passes. The first table waits 500 ms
// for the end of speech, as the decoder does by default.
//
//   build/bench/velko_bench_word_accuracy [voice...]
// Voices: slt, kal, ked (Festival), espeak-us, espeak-gb (espeak-ng); default: all.
#include <speex/speex_resampler.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "platform/audio/AudioSource.h"
#include "platform/audio/WavFile.h"
#include "platform/speech/PocketSphinxDecoder.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

// What a seller and a buyer say on a call; some with the pauses of commas, where a sentence must
// not be cut in two.
const std::vector<std::string>& sentences() {
    static const std::vector<std::string> all{
        "Thanks for taking the time to meet with us today.",
        "Honestly the price seems too expensive for our budget this quarter.",
        "Our competitor offers a discount if we sign for two years.",
        "We need approval from our finance director before we sign.",
        "I can send you the proposal and a new price today.",
        "Could you walk me through how the pricing works?",
        "How many people on your team would use the software?",
        "We already have a contract with another company until March.",
        "What would it take to get this done by the end of the month?",
        "Let me check with my manager and get back to you.",
        "The last tool we bought was hard to set up.",
        "Can you tell me more about your support hours?",
        "We would like to start with a small pilot first.",
        "Who else should be part of this decision?",
        "Our main goal is to save time for the sales team.",
        "Well, to be honest, we are not sure we need it yet.",
        "If we signed this week, could you lower the price?",
        "Security is very important to our legal department.",
        "How long does it usually take to get started?",
        "I think the demo went really well yesterday.",
        "Our budget for next year has not been approved.",
        "Do you offer a free trial for new customers?",
        "We have about fifty people in the sales department.",
        "The other vendor quoted us a much lower price.",
        "What happens if we want to cancel after one year?",
        "I will set up a call with our technical team.",
        "So, what are the next steps from here?",
        "Can we schedule a follow up meeting next Tuesday?",
        "We are looking for something that is easy to use.",
        "Our customers keep asking for faster answers.",
        "The contract needs to be reviewed by our lawyers.",
        "Actually, I have a question about the training.",
        "How does your product compare to the others on the market?",
        "We tried something similar last year and it did not work.",
        "I need to understand the total cost before we move forward.",
        "Could you send me a few references from other clients?",
        "We want to see the numbers before we make a decision.",
        "That sounds great, but the timing is not right for us.",
        "Our current system is old and very slow.",
        "Is there a discount for paying the whole year in advance?",
        "I would like to bring our chief financial officer into the next call.",
        "What kind of results have other companies seen?",
        "We will need some help moving our data over.",
        "Right now, the main problem is the price.",
        "Let me share my screen and show you the report.",
        "The team was happy with the first week of the pilot.",
        "We can offer you ten percent off if you sign today.",
        "Do you have time to talk again on Friday morning?",
        "My boss wants to know how this will help us grow.",
        "We are also talking to two other companies.",
        "The product looks good, but I am worried about the cost.",
        "Can you put all of that in an email for me?",
        "Our finance team will want to see a detailed quote.",
        "I agree, that would make the whole process much easier.",
        "We should be ready to make a decision by next month.",
        "Thank you, this was very helpful, and I will talk to you soon."};
    return all;
}

enum class Side { microphone, meeting };

// The rate at which each side reaches the sound server before it is resampled for the app.
int deviceRate(Side side) {
    return side == Side::microphone ? 48000 : 44100;
}

struct Voice {
    std::string name;
    // A Festival voice's function, or an espeak-ng voice with its variant.
    std::string festival;
    std::string espeak;
};

const std::vector<Voice>& voices() {
    static const std::vector<Voice> all{{"slt", "voice_cmu_us_slt_arctic_hts", ""},
                                        {"kal", "voice_kal_diphone", ""},
                                        {"ked", "voice_ked_diphone", ""},
                                        {"espeak-us", "", "en-us"},
                                        {"espeak-gb", "", "en-gb+f3"}};
    return all;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void runOrExit(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(2);
    }
}

// One WAV file per sentence in `folder`: one Festival process for the whole voice.
void synthesise(const Voice& voice, const fs::path& folder) {
    fs::create_directories(folder);
    if (voice.festival.empty()) {
        for (size_t i = 0; i < sentences().size(); ++i) {
            runOrExit("espeak-ng -v " + voice.espeak + " -w " +
                      (folder / (std::to_string(i) + ".wav")).string() + " " +
                      quoted(sentences()[i]));
        }
        return;
    }
    const fs::path script = folder / "say.scm";
    std::ofstream out(script);
    out << "(" << voice.festival << ")\n";
    for (size_t i = 0; i < sentences().size(); ++i) {
        out << "(utt.save.wave (utt.synth (Utterance Text " << quoted(sentences()[i]) << ")) "
            << quoted((folder / (std::to_string(i) + ".wav")).string()) << " 'riff)\n";
    }
    out.close();
    runOrExit("festival -b " + script.string());
}

// Mono samples at `to` Hz from mono samples at `from` Hz, with the sound server's resampler.
std::vector<int16_t> resample(const std::vector<int16_t>& in, int from, int to) {
    int error = 0;
    SpeexResamplerState* state = speex_resampler_init(1, static_cast<spx_uint32_t>(from),
                                                      static_cast<spx_uint32_t>(to), 1, &error);
    std::vector<float> input(in.begin(), in.end());
    std::vector<float> output(in.size() * static_cast<size_t>(to) / static_cast<size_t>(from) + 64);
    auto inLength = static_cast<spx_uint32_t>(input.size());
    auto outLength = static_cast<spx_uint32_t>(output.size());
    speex_resampler_process_float(state, 0, input.data(), &inLength, output.data(), &outLength);
    speex_resampler_destroy(state);
    std::vector<int16_t> samples(outLength);
    std::transform(output.begin(), output.begin() + outLength, samples.begin(), [](float s) {
        return static_cast<int16_t>(std::clamp(s, -32768.0F, 32767.0F));
    });
    return samples;
}

std::vector<int16_t> mono(const WavFile& wav) {
    if (wav.channels == 1) return wav.samples;
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < wav.samples.size(); i += static_cast<size_t>(wav.channels)) {
        out.push_back(static_cast<int16_t>((wav.samples[i] + wav.samples[i + 1]) / 2));
    }
    return out;
}

// The last 10 ms window louder than -40 dBFS: where the speech ends.
size_t speechEnd(const std::vector<int16_t>& samples) {
    constexpr size_t kWindow = 160;
    for (size_t end = samples.size(); end >= kWindow; end -= kWindow) {
        double power = 0;
        for (size_t i = end - kWindow; i < end; ++i) power += double(samples[i]) * samples[i];
        if (power / kWindow > 327.68 * 327.68) return end;
    }
    return 0;
}

// About -70 dBFS of hiss, the same every run.
void addRoom(std::vector<int16_t>& samples, size_t frames, uint32_t& seed) {
    for (size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525U + 1013904223U;
        samples.push_back(static_cast<int16_t>(static_cast<int>(seed >> 29) - 4));
    }
}

// One sentence as the app hears it: the room, the sentence, and the room again.
struct Heard {
    std::string voice;
    Side side;
    size_t sentence;
    std::vector<int16_t> samples;
    size_t speechEnds;  // in samples
};

Heard hear(const Voice& voice, const fs::path& file, size_t sentence, uint32_t& seed) {
    const Side side = sentence % 2 == 0 ? Side::microphone : Side::meeting;
    const WavFile wav = WavFile::read(file);
    const auto words = resample(resample(mono(wav), wav.sampleRate, deviceRate(side)),
                                deviceRate(side), kSpeechSampleRate);
    Heard heard{voice.name, side, sentence, {}, 0};
    addRoom(heard.samples, kSpeechSampleRate * 3 / 10, seed);
    heard.speechEnds = heard.samples.size() + speechEnd(words);
    for (int16_t s : words) {
        seed = seed * 1664525U + 1013904223U;
        heard.samples.push_back(
            static_cast<int16_t>(std::clamp(s + static_cast<int>(seed >> 29) - 4, -32768, 32767)));
    }
    addRoom(heard.samples, kSpeechSampleRate, seed);
    return heard;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::string cleaned;
    for (char c : Text::lowercased(text)) {
        cleaned += (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') ? c : ' ';
    }
    return Text::words(cleaned);
}

// Substitutions, deletions and insertions that turn `reference` into `heard`.
size_t wordErrors(const std::vector<std::string>& reference,
                  const std::vector<std::string>& heard) {
    std::vector<size_t> row(heard.size() + 1);
    for (size_t j = 0; j <= heard.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= reference.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= heard.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[heard.size()];
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What one sentence came out as.
struct Outcome {
    std::string text;
    int finals = 0;
    double closeSeconds = 0;
    double closeCpuSeconds = 0;
    double floorSeconds = -1;  // -1: the decoder never decided that speech had ended
};

// Decodes like the recogniser's worker: 100 ms steps, the utterance closed in the step in which
// the decoder stops hearing speech. The decoder carries on from sentence to sentence.
Outcome decode(PocketSphinxDecoder& decoder, const Heard& heard) {
    constexpr size_t kStep = 1600;
    Outcome outcome;
    bool inSpeech = false;
    for (size_t offset = 0; offset < heard.samples.size(); offset += kStep) {
        if (!decoder.isInUtterance()) decoder.startUtterance();
        const size_t length = std::min(kStep, heard.samples.size() - offset);
        const bool speech = decoder.process(std::span(heard.samples).subspan(offset, length));
        if (!speech && inSpeech) {
            const auto wall = std::chrono::steady_clock::now();
            const double cpu = threadCpuSeconds();
            const RecognitionResult final = decoder.finishUtterance();
            outcome.closeCpuSeconds = threadCpuSeconds() - cpu;
            outcome.closeSeconds = secondsSince(wall);
            outcome.floorSeconds =
                static_cast<double>(offset + length - heard.speechEnds) / kSpeechSampleRate;
            if (!final.formattedString.empty()) {
                outcome.text += (outcome.text.empty() ? "" : " ") + final.formattedString;
                ++outcome.finals;
            }
        }
        inSpeech = speech;
    }
    if (decoder.isInUtterance()) decoder.finishUtterance();
    return outcome;
}

struct Setting {
    std::string name;
    PocketSphinxSettings settings;
};

std::vector<Outcome> decodeAll(const Setting& setting, const std::vector<Heard>& heard) {
    PocketSphinxDecoder decoder(PocketSphinxModel::debianUsEnglish(), setting.settings);
    std::vector<Outcome> outcomes;
    for (const Heard& one : heard) outcomes.push_back(decode(decoder, one));
    return outcomes;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

struct Errors {
    size_t errors = 0;
    size_t words = 0;
    void add(const std::string& reference, const std::string& text) {
        const auto expected = wordsOf(reference);
        errors += wordErrors(expected, wordsOf(text));
        words += expected.size();
    }
    std::string percent() const {
        char out[16];
        std::snprintf(out, sizeof out, "%5.1f", words ? 100.0 * double(errors) / double(words) : 0);
        return out;
    }
};

void printAccuracy(const std::vector<Setting>& settings,
                   const std::vector<std::vector<Outcome>>& outcomes,
                   const std::vector<Heard>& heard, const std::vector<std::string>& voiceNames) {
    std::printf("\nWord error rate, %% (%zu sentences)\n%-30s", heard.size(), "setting");
    for (const auto& name : voiceNames) std::printf(" %9s", name.c_str());
    std::printf(" %9s %9s %9s %9s\n", "Festival", "micro", "meeting", "all");
    for (size_t s = 0; s < settings.size(); ++s) {
        std::map<std::string, Errors> by;
        for (size_t i = 0; i < heard.size(); ++i) {
            const std::string& reference = sentences()[heard[i].sentence];
            const std::string& text = outcomes[s][i].text;
            for (const std::string& key :
                 {heard[i].voice,
                  std::string(heard[i].side == Side::microphone ? "micro" : "meeting"),
                  std::string("all"),
                  std::string(heard[i].voice.starts_with("espeak") ? "" : "Festival")}) {
                if (!key.empty()) by[key].add(reference, text);
            }
        }
        std::printf("%-30s", settings[s].name.c_str());
        for (const auto& name : voiceNames) std::printf(" %9s", by[name].percent().c_str());
        for (const char* key : {"Festival", "micro", "meeting", "all"})
            std::printf(" %9s", by[key].percent().c_str());
        std::printf("\n");
    }
}

void printTiming(const std::vector<Setting>& settings,
                 const std::vector<std::vector<Outcome>>& outcomes) {
    std::printf("\n%-30s %6s %5s %20s %15s %15s %15s\n", "setting", "split", "lost",
                "close ms med/max", "close CPU ms med", "floor s med/max", "floor+close s");
    for (size_t s = 0; s < settings.size(); ++s) {
        int split = 0, lost = 0;
        std::vector<double> close, cpu, floor, total;
        for (const Outcome& o : outcomes[s]) {
            split += o.finals > 1 ? 1 : 0;
            lost += o.finals == 0 ? 1 : 0;
            close.push_back(1000 * o.closeSeconds);
            cpu.push_back(1000 * o.closeCpuSeconds);
            if (o.floorSeconds < 0) continue;
            floor.push_back(o.floorSeconds);
            total.push_back(o.floorSeconds + o.closeSeconds);
        }
        std::printf("%-30s %6d %5d %9.1f /%8.1f %15.1f %7.2f /%5.2f %7.2f /%5.2f\n",
                    settings[s].name.c_str(), split, lost, percentile(close, 0.5),
                    percentile(close, 1), percentile(cpu, 0.5), percentile(floor, 0.5),
                    percentile(floor, 1), percentile(total, 0.5), percentile(total, 1));
    }
}

// Decodes everything with each setting, three decoders at a time.
std::vector<std::vector<Outcome>> decodeEach(const std::vector<Setting>& settings,
                                             const std::vector<Heard>& heard) {
    std::vector<std::vector<Outcome>> outcomes(settings.size());
    for (size_t first = 0; first < settings.size(); first += 3) {
        std::vector<std::future<std::vector<Outcome>>> running;
        for (size_t s = first; s < std::min(first + 3, settings.size()); ++s) {
            running.push_back(std::async(std::launch::async, decodeAll, std::cref(settings[s]),
                                         std::cref(heard)));
        }
        for (size_t s = first; s < std::min(first + 3, settings.size()); ++s) {
            outcomes[s] = running[s - first].get();
        }
    }
    return outcomes;
}

double loadAverage() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

int run(const std::vector<std::string>& chosen) {
    const auto started = std::chrono::steady_clock::now();
    std::string pattern = (fs::temp_directory_path() / "velko-bench-words-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    std::vector<Heard> heard;
    std::vector<std::string> voiceNames;
    uint32_t seed = 1;
    for (const Voice& voice : voices()) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), voice.name) == chosen.end())
            continue;
        voiceNames.push_back(voice.name);
        synthesise(voice, folder / voice.name);
        for (size_t i = 0; i < sentences().size(); ++i) {
            heard.push_back(
                hear(voice, folder / voice.name / (std::to_string(i) + ".wav"), i, seed));
        }
    }
    fs::remove_all(folder);
    std::printf("%zu sentences heard in %.0f s; load %.1f\n", heard.size(), secondsSince(started),
                loadAverage());
    const PocketSphinxSettings app;
    auto with = [&app](bool flat, bool best, int endOfSpeech) {
        PocketSphinxSettings settings = app;
        settings.flatLexiconPass = flat;
        settings.bestPathPass = best;
        settings.endOfSpeechFrames = endOfSpeech;
        return settings;
    };
    const std::vector<Setting> passes{{"-fwdflat no", with(false, true, 50)},
                                      {"-fwdflat no -bestpath no", with(false, false, 50)},
                                      {"both passes on", with(true, true, 50)}};
    const auto passOutcomes = decodeEach(passes, heard);
    printAccuracy(passes, passOutcomes, heard, voiceNames);
    printTiming(passes, passOutcomes);

    std::vector<Setting> waits;
    for (int frames : {50, 40, 35, 30}) {
        waits.push_back({"app's passes, end " + std::to_string(frames * 10) + " ms" +
                             (frames == app.endOfSpeechFrames ? " (app)" : ""),
                         with(app.flatLexiconPass, app.bestPathPass, frames)});
    }
    const auto waitOutcomes = decodeEach(waits, heard);
    printAccuracy(waits, waitOutcomes, heard, voiceNames);
    printTiming(waits, waitOutcomes);
    std::printf("\ndone in %.0f s; load %.1f\n", secondsSince(started), loadAverage());
    return 0;
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    return velko::run(std::vector<std::string>(argv + 1, argv + argc));
}
