#include "SpeechManagerFixture.h"
#include "platform/audio/WavFile.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "platform/text/Text.h"

namespace velko::test {
namespace {

// A call played through the whole manager and the real recogniser: the other side says the
// recording, the user's microphone is quiet.
TEST_F(SpeechManagerTest, ARecordedCallBecomesTranscriptBatches) {
    const WavFile call = WavFile::read(VELKO_SPEECH_FIXTURES "/sales-call.wav");
    PocketSphinxRecognizerProvider pocketSphinx{VELKO_SPEECH_CHECK};
    speechManager = std::make_unique<AssembledSpeechManager>(SpeechManagerPeers{
        loop, pool, pocketSphinx, audio, errors, tips, memory, speakers, coaching});
    speakers.emitsSegments = true;
    speechManager->onTranscriptBatch = [this](const std::string& batch) {
        batches.push_back(batch);
    };
    listen();

    auto capture = audio.latest();
    constexpr size_t kChunk = 1600;
    const std::vector<int16_t> quiet(kChunk, 0);
    for (size_t offset = 0; offset < call.samples.size(); offset += kChunk) {
        const size_t count = std::min(kChunk, call.samples.size() - offset);
        capture->deliver(AudioStreamKind::remote, offset,
                         {call.samples.begin() + static_cast<std::ptrdiff_t>(offset),
                          call.samples.begin() + static_cast<std::ptrdiff_t>(offset + count)});
        capture->deliver(AudioStreamKind::local, offset, {quiet.begin(), quiet.begin() + count});
    }
    // The decoder runs in real time on its own thread; its results come back through the loop,
    // as the other side's speech, since theirs was the voice heard.
    ASSERT_TRUE(loop.runUntil([&] { return speakers.remoteSpeech().size() >= 2; },
                              std::chrono::seconds(60)));
    EXPECT_TRUE(speakers.localSpeech().empty());
    loop.advance(seconds(0.4));

    const std::string heard = Text::lowercased(Text::joined(batches, " "));
    for (const char* word : {"price", "budget", "approval", "director"}) {
        EXPECT_TRUE(Text::contains(heard, word)) << word << " not in: " << heard;
    }
    EXPECT_TRUE(log.contains("🗣️ [SPEECH DEBUG] Transcript (partial): '"));
    EXPECT_TRUE(log.contains("🗣️ [SPEECH DEBUG] Transcript (FINAL): '"));
    EXPECT_FALSE(memory.segments().empty());
}

}  // namespace
}  // namespace velko::test
