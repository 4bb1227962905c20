/*
 * Turns the TOML text of a bench profile into a table of channels and a list of safe outputs, then
 * answers lookups and conversions from them. A Reader, used for one text, fills a Profile that
 * starts with unnamed, unscaled channels, and throws ProfileError at the first fault it meets. Its
 * passes have a fixed order: names are compared once the channel tables are read, and the safe
 * state comes last because it finds outputs by those names. Channels sit in one vector in a fixed
 * order of kinds, and lookups hand out pointers into it.
 */
#include "profile/profile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <toml++/toml.h>

namespace profile {

namespace {

// The order of the kinds here is the order of the channel vector. indexOf and unnamedChannels both
// walk this array, so a kind moved here moves in both alike, while a kind left out would have no
// place of its own and fall to index 0.
constexpr ChannelKind kKinds[] = {ChannelKind::AnalogInput, ChannelKind::DigitalInput, ChannelKind::Ser,
                                  ChannelKind::Motor, ChannelKind::DigitalOutput};
constexpr int kMaxDecimals = 9;

// Adds up the channel counts of the kinds that come before this one, then the channel's number,
// which counts from 1. With 8 analog and 10 digital inputs in front, ser2 lands at 8 + 10 + 1 =
// 19. The number must lie within its kind's count: one beyond it would land on a channel of the
// next kind.
size_t indexOf(ChannelId id)
{
    size_t index = 0;
    for (const ChannelKind kind : kKinds) {
        if (kind == id.kind) return index + static_cast<size_t>(id.number - 1);
        index += static_cast<size_t>(channelCount(kind));
    }
    return 0;
}

// Builds the vector in exactly the order indexOf counts in. Reader later changes fields of these
// entries in place and neither adds nor removes any, so the positions stay right.
std::vector<Channel> unnamedChannels()
{
    std::vector<Channel> channels;
    for (const ChannelKind kind : kKinds) {
        const double top = rawMax(kind);
        for (int n = 1; n <= channelCount(kind); ++n) {
            Channel channel;
            channel.id = {kind, n};
            // Raw 0 means 0 and raw top means top, so a channel without a scale of its own shows
            // its raw count unchanged.
            channel.scale = {0, top, 0, top};
            channels.push_back(channel);
        }
    }
    return channels;
}

// The keys a channel's table may hold, by kind.
std::vector<std::string_view> keysOf(ChannelKind kind)
{
    // readChannel refuses a key that is not in its kind's list, so a new setting needs an entry
    // here as well as a branch there.
    switch (kind) {
    case ChannelKind::AnalogInput: return {"name", "unit", "scale", "decimals"};
    case ChannelKind::DigitalInput: return {"name", "states"};
    case ChannelKind::Ser:
    case ChannelKind::Motor: return {"name", "unit", "scale", "limits"};
    case ChannelKind::DigitalOutput: return {"name"};
    }
    return {};
}

// Joins with commas and puts "and" before the last word, as in "name, unit, scale and limits". Two
// words get only the "and", a single word stands alone, and no words give an empty text.
std::string listed(const std::vector<std::string_view>& words)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

// A TOML value as a refusal quotes it.
std::string quoted(const toml::node& node)
{
    // A node holds one type, so the tests can come in any order; what passes them all is one of
    // TOML's date and time types. Text keeps its quotation marks, so that a refusal tells "40"
    // from 40.
    if (const auto* text = node.as_string()) return "\"" + text->get() + "\"";
    if (const auto* number = node.as_integer()) return std::to_string(number->get());
    if (const auto* number = node.as_floating_point()) return numberText(number->get());
    if (const auto* flag = node.as_boolean()) return flag->get() ? "true" : "false";
    if (node.is_array()) return "an array";
    if (node.is_table()) return "a table";
    return "a date or time";
}

// toml++ counts lines from 1, which leaves 0 free for a ProfileError that has no line.
int lineOf(const toml::source_region& source)
{
    return static_cast<int>(source.begin.line);
}

int defaultDecimals(const Scale& scale)
{
    // Enough to tell one raw step from the next.
    const double step = std::abs((scale.value1 - scale.value0) / (scale.raw1 - scale.raw0));
    // Raw 0..255 meaning 0..5 gives a step of about 0.0196, whose -log10 is about 1.71, so 2
    // decimals. The 1e-9 keeps a step of 0.1 or 0.01, whose logarithm may come out a hair above a
    // whole number, from gaining a decimal too many. A step of 1 or more gives 0 decimals, and 6
    // is the most.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

} // namespace

// The base class is built first, while file and reason still hold their text; only then are they
// moved into the members. A line of 0 leaves the line number out of the message.
ProfileError::ProfileError(std::string file, int line, std::string reason)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason),
      file_(std::move(file)), line_(line), reason_(std::move(reason))
{
}

// Reads one profile. Tables of TOML come in key order, not in the order of
// the file, so of several faults the one reported is not always the first
// in the file; each is reported at its own line.
class Reader {
public:
    explicit Reader(std::string file) { profile_.file_ = std::move(file); }

    Profile read(std::string_view text)
    {
        // Declared outside the try block because the passes below still walk it: the nodes handed
        // to the helpers are references into this tree.
        toml::table root;
        try {
            root = toml::parse(text, profile_.file_);
        } catch (const toml::parse_error& error) {
            fail(lineOf(error.source()), std::string(error.description()));
        }
        // safe_state is passed over here, whatever place it has among the keys, and read after the
        // loop.
        for (const auto& [key, node] : root) {
            const std::string_view name = key.str();
            if (name == "card")
                readCard(node);
            else if (name == "inputs" || name == "outputs")
                readChannels(name, node);
            else if (name != "safe_state")
                fail(lineOf(key.source()), "unknown key \"" + std::string(name) +
                                               "\" (a profile holds card, inputs, outputs and safe_state)");
        }
        checkNamesOnce();
        // By now each output has its final unit, scale and limits, and no two channels share a
        // name, so a name in the safe state stands for one channel and its value is checked
        // against the limits that hold.
        if (const toml::node* safe = root.get("safe_state")) readSafeState(*safe);
        // A plain return would copy a member, so the move is spelled out. It empties this Reader's
        // profile, so read is for one call per Reader, which is how Profile::parse uses it.
        return std::move(profile_);
    }

private:
    // Where a name was given, kept until all the tables are read, because an input and an output
    // can clash too. The name itself stays in the channel and is found again by id.
    struct NameUse {
        int line;
        std::string path;
        ChannelId id;
    };

    Profile profile_;
    std::vector<NameUse> names_;

    [[noreturn]] void fail(int line, std::string reason) { throw ProfileError(profile_.file_, line, std::move(reason)); }
    [[noreturn]] void fail(const toml::node& node, const std::string& path, const std::string& reason)
    {
        fail(lineOf(node.source()), path + ": " + reason);
    }

    void readCard(const toml::node& node)
    {
        const auto* number = node.as_integer();
        // The range is checked before the cast to 16 bits, which would turn 65536 into card 0.
        if (!number || number->get() < 0 || number->get() > 65535)
            fail(node, "card", quoted(node) + " is not a card number (0 to 65535)");
        profile_.card_ = static_cast<uint16_t>(number->get());
    }

    // Returns a reference into the parsed tree, good only while read's root lives. what completes
    // the refusal, as in "must be a table of channels, not 5".
    const toml::table& tableAt(const toml::node& node, const std::string& path, const std::string& what)
    {
        const auto* table = node.as_table();
        if (!table) fail(node, path, "must be a table of " + what + ", not " + quoted(node));
        return *table;
    }

    void readChannels(std::string_view section, const toml::node& node)
    {
        const bool outputs = section == "outputs";
        const std::string path(section);
        for (const auto& [key, channelNode] : tableAt(node, path, "channels")) {
            const std::string idText(key.str());
            const auto id = parseChannelId(idText);
            if (!id)
                fail(lineOf(key.source()), path + ": unknown channel \"" + idText + "\" (" +
                                               (outputs ? "outputs are ser1..ser4, motor1..motor4 and o1..o8"
                                                        : "inputs are an1..an8 and in1..in10") +
                                               ")");
            // An id can be well formed and still stand in the wrong section, such as ser1 under
            // inputs.
            if (isOutput(id->kind) != outputs)
                fail(lineOf(key.source()), path + ": " + idText + " is an " + (outputs ? "input" : "output") +
                                               "; it belongs in [" + (outputs ? "inputs" : "outputs") + "]");
            readChannel(path + "." + idText, *id, channelNode);
        }
    }

    void readChannel(const std::string& path, ChannelId id, const toml::node& node)
    {
        // The entry already holds the defaults, so a key missing from the table leaves its default
        // standing: a channel given only a name keeps value = raw and has no limits.
        Channel& channel = profile_.channels_[indexOf(id)];
        channel.line = lineOf(node.source());
        const auto allowed = keysOf(id.kind);
        // Keys come in key order, decimals before scale, so the default cannot be worked out
        // inside the loop. The flag tells afterwards whether the file chose the decimals itself.
        bool decimalsGiven = false;
        for (const auto& [key, value] : tableAt(node, path, "settings")) {
            const std::string_view name = key.str();
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
                fail(lineOf(key.source()), path + ": unknown key \"" + std::string(name) + "\" (" +
                                               channelIdText(id) + " takes " + listed(allowed) + ")");
            const std::string keyPath = path + "." + std::string(name);
            if (name == "name") {
                channel.name = readName(keyPath, id, value);
                names_.push_back({lineOf(value.source()), keyPath, id});
            } else if (name == "unit") {
                channel.unit = readText(keyPath, value);
            } else if (name == "scale") {
                channel.scale = readScale(keyPath, id, value);
            } else if (name == "decimals") {
                channel.decimals = readDecimals(keyPath, value);
                decimalsGiven = true;
            } else if (name == "states") {
                channel.states = readStates(keyPath, value);
            } else if (name == "limits") {
                const auto pair = readPair(keyPath, value, "low and high, as in [0, 80]");
                // Equal limits pass; only a low limit above the high one is refused.
                if (pair[0] > pair[1])
                    fail(value, keyPath, "reversed: the low limit " + numberText(pair[0]) +
                                             " is above the high limit " + numberText(pair[1]));
                channel.limits = Limits{pair[0], pair[1]};
            }
        }
        // The outputs' values are shown too (the value a raw count sent stands
        // for), with no key to choose their decimals.
        const bool scaled = id.kind == ChannelKind::AnalogInput || id.kind == ChannelKind::Ser ||
                            id.kind == ChannelKind::Motor;
        if (scaled && !decimalsGiven) channel.decimals = defaultDecimals(channel.scale);
    }

    std::string readText(const std::string& path, const toml::node& node)
    {
        const auto* text = node.as_string();
        if (!text) fail(node, path, "must be text, not " + quoted(node));
        return text->get();
    }

    std::string readName(const std::string& path, ChannelId id, const toml::node& node)
    {
        std::string name = readText(path, node);
        if (!validName(name))
            fail(node, path, "\"" + name + "\" cannot be a name: a name is not empty and has no spaces, '=', ',' or '\"'");
        // Profile::find looks at names before ids, so an1 named "an2" would hide the real an2. A
        // channel named with its own id hides nothing and passes.
        const auto named = parseChannelId(name);
        if (named && !(*named == id)) fail(node, path, "\"" + name + "\" is the id of another channel");
        // The recordings' own columns and the raw byte of the digital
        // outputs: a channel so named would stand twice in a CSV header or
        // a frame, or be unreachable by its name in set().
        for (const char* taken : {"t", "card", "wall", "dout"})
            if (name == taken)
                fail(node, path, "\"" + name + "\" is taken: t, card, wall and dout are the recordings' and the outputs' own");
        return name;
    }

    double readNumber(const std::string& path, const toml::node& node)
    {
        const auto number = node.value<double>();
        // Integers pass as well, so [0, 5] is as good as [0.0, 5.0]. TOML can write inf and nan as
        // floats, and NaN would slip through the comparisons of limits and raw range, since each
        // comparison with it is false.
        if (!number || !node.is_number() || !std::isfinite(*number)) fail(node, path, quoted(node) + " is not a number");
        return *number;
    }

    std::array<double, 2> readPair(const std::string& path, const toml::node& node, const std::string& what)
    {
        const auto* array = node.as_array();
        if (!array || array->size() != 2) fail(node, path, "must be two numbers, " + what);
        return {readNumber(path, *array->get(0)), readNumber(path, *array->get(1))};
    }

    Scale readScale(const std::string& path, ChannelId id, const toml::node& node)
    {
        const toml::table& table = tableAt(node, path, "raw and value");
        for (const auto& [key, value] : table)
            if (key.str() != "raw" && key.str() != "value")
                fail(lineOf(key.source()),
                     path + ": unknown key \"" + std::string(key.str()) + "\" (a scale holds raw and value)");
        const toml::node* rawNode = table.get("raw");
        const toml::node* valueNode = table.get("value");
        if (!rawNode || !valueNode) fail(node, path, "needs raw and value, two points each");
        const auto raw = readPair(path + ".raw", *rawNode, "two raw counts, as in [0, 255]");
        const auto value = readPair(path + ".value", *valueNode, "what the raw counts mean, as in [0.0, 5.0]");
        // The two points may come in either order, so raw [255, 0] makes a scale that falls as the
        // count rises, and they need not be the ends of the range.
        const unsigned top = rawMax(id.kind);
        for (size_t i = 0; i < 2; ++i)
            if (raw[i] < 0 || raw[i] > top)
                fail(*rawNode->as_array()->get(i), path + ".raw",
                     numberText(raw[i]) + " is outside " + channelIdText(id) + "'s raw range 0.." + std::to_string(top));
        if (raw[0] == raw[1])
            fail(*rawNode, path + ".raw",
                 "the two raw points are equal (" + numberText(raw[0]) + "), so the scale does not invert");
        if (value[0] == value[1])
            fail(*valueNode, path + ".value",
                 "the two values are equal (" + numberText(value[0]) + "), so the scale does not invert");
        return {raw[0], raw[1], value[0], value[1]};
    }

    int readDecimals(const std::string& path, const toml::node& node)
    {
        const auto* number = node.as_integer();
        if (!number || number->get() < 0 || number->get() > kMaxDecimals)
            fail(node, path, quoted(node) + " is not a number of decimals (0 to " + std::to_string(kMaxDecimals) + ")");
        return static_cast<int>(number->get());
    }

    std::array<std::string, 2> readStates(const std::string& path, const toml::node& node)
    {
        const auto* array = node.as_array();
        if (!array || array->size() != 2 || !array->get(0)->is_string() || !array->get(1)->is_string())
            fail(node, path, "must be two texts, what 0 and 1 mean, as in [\"open\", \"closed\"]");
        std::array<std::string, 2> states{array->get(0)->as_string()->get(), array->get(1)->as_string()->get()};
        // A state's text stands in one line of a recording, a chart's label.
        for (const std::string& state : states)
            if (std::any_of(state.begin(), state.end(), [](char c) {
                    // Where char is signed, the bytes of a UTF-8 letter such as é are negative and
                    // would count as control characters. As unsigned values they are 0x80 or more
                    // and pass.
                    const auto byte = static_cast<unsigned char>(c);
                    return byte < ' ' || byte == 0x7F;
                }))
                fail(node, path, "a state's text holds a line end or another control character");
        return states;
    }

    // A name on two channels is reported where the later of the two stands.
    void checkNamesOnce()
    {
        std::sort(names_.begin(), names_.end(), [](const NameUse& a, const NameUse& b) { return a.line < b.line; });
        // Holds pointers into names_, which must not change while the loop runs.
        std::map<std::string, const NameUse*> first;
        for (const NameUse& use : names_) {
            const std::string& name = profile_.channel(use.id).name;
            const auto [it, isNew] = first.emplace(name, &use);
            if (!isNew)
                fail(use.line, use.path + ": \"" + name + "\" is already the name of " + channelIdText(it->second->id) +
                                   " (line " + std::to_string(it->second->line) + ")");
        }
    }

    void readSafeState(const toml::node& node)
    {
        // An output can be given by name and by id, so valve and ser1 may be one channel although
        // TOML sees two different keys. Both lead to the same index, and the second is refused.
        std::map<size_t, int> setAt; // channel index -> line
        for (const auto& [key, value] : tableAt(node, "safe_state", "outputs")) {
            const std::string name(key.str());
            const std::string path = "safe_state." + name;
            const Channel* channel = profile_.find(name);
            if (!channel) fail(lineOf(key.source()), "safe_state: \"" + name + "\" names no channel");
            if (!isOutput(channel->id.kind))
                fail(lineOf(key.source()), path + ": " + channel->description() +
                                               " is an input; the safe state sets outputs only");
            const int line = lineOf(value.source());
            const auto [it, isNew] = setAt.emplace(indexOf(channel->id), line);
            if (!isNew)
                fail(line, path + ": " + channel->description() + " is set twice (also on line " +
                               std::to_string(it->second) + ")");
            double wanted = 0;
            if (channel->id.kind == ChannelKind::DigitalOutput) {
                const auto* flag = value.as_boolean();
                if (!flag) fail(value, path, channel->description() + " takes true or false, not " + quoted(value));
                wanted = flag->get() ? 1 : 0;
            } else {
                if (!value.is_number())
                    fail(value, path, channel->description() + " takes a number" +
                                          (channel->unit.empty() ? "" : " in " + channel->unit) + ", not " +
                                          quoted(value));
                wanted = readNumber(path, value);
            }
            try {
                // toRaw checks the limits and the raw range now, so a safe state the card could
                // not be sent is refused when the file is read.
                profile_.safeState_.push_back(channel->toRaw(wanted));
            } catch (const OutputRefused& refused) {
                fail(line, "safe_state: " + std::string(refused.what()));
            }
        }
        // The entries came in key order, where motor1 and o1 stand before ser1; the index puts
        // them in channel order.
        std::sort(profile_.safeState_.begin(), profile_.safeState_.end(),
                  [](const RawOutput& a, const RawOutput& b) { return indexOf(a.id) < indexOf(b.id); });
    }
};

Profile::Profile() : channels_(unnamedChannels()) {}

Profile Profile::parse(std::string_view text, const std::string& fileName)
{
    return Reader(fileName).read(text);
}

Profile Profile::load(const std::filesystem::path& file)
{
    // The file's name in errors is UTF-8 on each platform. u8string gives char8_t, so the bytes
    // are copied into a plain string.
    const std::u8string utf8 = file.u8string();
    const std::string name(utf8.begin(), utf8.end());
    const auto cannotRead = [&](int error) {
        return ProfileError(name, 0, "cannot be read: " + std::string(std::strerror(error)));
    };
#ifdef _WIN32
    // Windows opens a path outside the ANSI code page only by its wide name.
    std::FILE* opened = _wfopen(file.c_str(), L"rb");
#else
    std::FILE* opened = std::fopen(file.c_str(), "rb");
#endif
    // Closes the file on each way out, a throw included. unique_ptr does not call its deleter for
    // null, so a failed open simply reaches the check below, with errno still that of the open.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(opened, &std::fclose);
    if (!stream) throw cannotRead(errno);
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream.get())) > 0) text.append(buffer, got);
    // fread gives 0 both at the end of the file and on a failure. Without this check a profile
    // read halfway would be parsed as if it were whole.
    if (std::ferror(stream.get())) throw cannotRead(errno);
    return parse(text, name);
}

const Channel* Profile::find(std::string_view nameOrId) const
{
    // Unnamed channels are passed over, so that an empty word does not match the first of them.
    for (const Channel& channel : channels_)
        if (!channel.name.empty() && channel.name == nameOrId) return &channel;
    if (const auto id = parseChannelId(nameOrId)) return &channel(*id);
    return nullptr;
}

const Channel& Profile::channel(ChannelId id) const
{
    return channels_[indexOf(id)];
}

std::vector<InputValue> Profile::values(const card::Inputs& inputs) const
{
    std::vector<InputValue> values;
    for (const Channel& channel : channels_) {
        if (channel.name.empty()) continue;
        const int n = channel.id.number;
        // Channel numbers count from 1 and the report's analog array from 0, hence n - 1 below.
        // Outputs have no value in an input report and are skipped, named or not.
        unsigned raw = 0;
        if (channel.id.kind == ChannelKind::AnalogInput)
            raw = inputs.analog[static_cast<size_t>(n - 1)];
        else if (channel.id.kind == ChannelKind::DigitalInput)
            raw = card::digitalInput(inputs.digital, n) ? 1 : 0;
        else
            continue;
        const double value = channel.value(raw);
        // The pointer leads into this profile's own channels, so the values must not outlive the
        // profile. An analog input is shown as a number with its decimals, a digital one by its
        // state's text.
        values.push_back({&channel, raw, value,
                          channel.id.kind == ChannelKind::AnalogInput ? channel.display(value) : channel.state(raw != 0)});
    }
    return values;
}

card::OutputImage Profile::safeImage() const
{
    // setRaw changes only the outputs in the list, so this start decides what all the others are.
    card::OutputImage image = card::resetImage();
    for (const RawOutput& output : safeState_) setRaw(image, output);
    return image;
}

} // namespace profile
