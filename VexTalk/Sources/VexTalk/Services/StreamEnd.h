// How a streamed reply ended: complete, or interrupted after part of it arrived, with the
// reason (the server's error text, the read failure, or the early close). What arrived before
// an interruption stays delivered.
//
//   const StreamEnd end = co_await service.generateAgentStreamingResponse(...);
//   if (end.interruption) showNote(*end.interruption);
#pragma once

#include <QString>

#include <optional>

struct StreamEnd {
    std::optional<QString> interruption;  // empty: the reply is complete

    [[nodiscard]] static StreamEnd complete() { return {}; }
    [[nodiscard]] static StreamEnd interrupted(QString reason) { return {std::move(reason)}; }
    [[nodiscard]] bool isComplete() const { return !interruption; }
    bool operator==(const StreamEnd &) const = default;
};
