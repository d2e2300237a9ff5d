// How a streamed reply ended: complete, or interrupted (the connection or the server failed
// after part of the answer arrived; what arrived stays delivered).
//
//   const StreamEnd end = co_await service.generateStreamingResponse(...);
//   if (end.interruption) show(u"\n\n⚠️ Error: "_s + *end.interruption);
#pragma once

#include <QString>

#include <optional>

struct StreamEnd {
    std::optional<QString> interruption;  // the reason; absent for a complete reply

    [[nodiscard]] static StreamEnd complete() { return {}; }
    [[nodiscard]] static StreamEnd interrupted(QString reason) { return {std::move(reason)}; }
    [[nodiscard]] bool isComplete() const { return !interruption; }
    bool operator==(const StreamEnd &) const = default;
};
