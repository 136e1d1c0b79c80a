#pragma once

namespace velko {

// The data pipeline's life cycle, as its controllers drive it (the data pipeline manager of the
// server link). Its own failures (a link that does not connect) it reports itself. Main thread.
class DataPipelineControl {
public:
    virtual ~DataPipelineControl() = default;

    // Chooses the processing mode, connects the server link, sets up capture and starts its tasks.
    virtual void start() = 0;
    // Cancels its tasks and disconnects the server link.
    virtual void stop() = 0;
    // Cancels its tasks and keeps the link.
    virtual void pause() = 0;
};

}  // namespace velko
