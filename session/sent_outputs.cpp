/*
 * Keeps the outputs last sent to a card as a small JSON file and reads them back. The constructor
 * fixes folder, file name and node identity, and storing, loading and forgetting all work on that
 * one file through the helpers of session/state_files. Loading is strict: a record counts only
 * when its identity matches and its output numbers fit, otherwise the caller gets nothing and, if
 * it asked, a reason.
 */
#include "session/sent_outputs.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "card/output_image.h"
#include "session/state_files.h"

std::string NodeFileName(const std::string& nodePath)
{
    const auto slash = nodePath.find_last_of('/');
    std::string name = slash == std::string::npos ? nodePath : nodePath.substr(slash + 1);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) c = '_';
    }
    // "/dev/" leaves an empty last part and gives "_", and ".." gives "_..", so the result always
    // names a plain entry inside the folder it is joined to.
    if (name.empty() || name[0] == '.') name = "_" + name;
    return name;
}

SentOutputsRecord::SentOutputsRecord(std::string folder, const std::string& nodePath, std::string nodeId)
    : folder_(std::move(folder)), name_("outputs-" + NodeFileName(nodePath) + ".json"), nodeId_(std::move(nodeId))
{
}

namespace {

template <typename T>
bool takeNumber(const nlohmann::json& value, long long max, T& into)
{
    // Checked before the narrowing cast: a motor value of 256 is refused here, where a cast to one
    // byte would turn it into 0. On refusal into keeps its value.
    if (!value.is_number_integer()) return false;
    const auto n = value.get<long long>();
    if (n < 0 || n > max) return false;
    into = static_cast<T>(n);
    return true;
}

} // namespace

std::optional<SentOutputs> SentOutputsRecord::load(std::string* why) const
{
    auto say = [why](const std::string& text) {
        if (why) *why = text;
        return std::nullopt;
    };
    const auto text = ReadSmallFile(folder_ + "/" + name_);
    if (!text) return say("no record");
    // With false as the third argument, broken text gives a discarded value instead of an
    // exception.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return say("the record is not JSON");
    if (!json.contains("node_id") || !json["node_id"].is_string()) return say("the record names no card");
    if (json["node_id"].get<std::string>() != nodeId_) return say("the record is of an earlier plug-in");
    SentOutputs sent;
    // A missing key becomes null, which then fails the is_array test below.
    const auto& ser = json.value("ser", nlohmann::json());
    const auto& motor = json.value("motor", nlohmann::json());
    // The sizes must match exactly, since the loops below index the JSON arrays by the length of
    // the outputs.
    bool good = ser.is_array() && ser.size() == sent.outputs.ser.size() && motor.is_array() &&
                motor.size() == sent.outputs.motor.size() && json.contains("dout");
    for (size_t i = 0; good && i < sent.outputs.ser.size(); ++i)
        good = takeNumber(ser[i], card::kSerMax, sent.outputs.ser[i]);
    for (size_t i = 0; good && i < sent.outputs.motor.size(); ++i) good = takeNumber(motor[i], 255, sent.outputs.motor[i]);
    good = good && takeNumber(json["dout"], 255, sent.outputs.dout);
    if (!good) return say("the record's outputs are out of range");
    // Who sent it, and when, is only informative: a missing or mistyped entry keeps its default
    // and does not reject the record.
    if (json.contains("by") && json["by"].is_string()) sent.by = json["by"].get<std::string>();
    if (json.contains("pid") && json["pid"].is_number_integer()) sent.pid = json["pid"].get<long long>();
    if (json.contains("at_ms") && json["at_ms"].is_number_integer()) sent.atUnixMs = json["at_ms"].get<long long>();
    return sent;
}

CardOutputs SentOutputsRecord::startingPoint() const
{
    const auto sent = load();
    return sent ? sent->outputs : CardOutputs{};
}

bool SentOutputsRecord::store(const CardOutputs& outputs, const std::string& by, std::string& error) const
{
    // Built anew each time, so nothing of an earlier record is carried over.
    nlohmann::json json;
    json["node_id"] = nodeId_;
    json["ser"] = outputs.ser;
    json["motor"] = outputs.motor;
    json["dout"] = outputs.dout;
    json["by"] = by;
    json["pid"] = static_cast<long long>(getpid());
    json["at_ms"] = NowUnixMs();
    return ReplaceFile(folder_, name_, json.dump() + "\n", error);
}

void SentOutputsRecord::forget() const
{
    RemoveFile(folder_, name_);
}
