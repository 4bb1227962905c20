/*
 * Carries out one quendrixctl command line and returns its exit code. RunQuendrixctl takes a
 * leading --profile off the arguments, loads that file and hands the rest to the run function of
 * the command, which builds a Command for parsing, messages and opening the card. Arguments are
 * checked before a card is opened, so a usage error leaves the card untouched. send, set and reset
 * meet in writeOutputs, where the session is opened first, then the output lease is claimed, then
 * one report is written and recorded. Data goes to env.out and messages to env.err, flushed as
 * they are written.
 */
#include "ctl/quendrixctl.h"

#include <algorithm>
#include <chrono>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "card/output_image.h"
#include "profile/profile.h"
#include "session/card_listing.h"
#include "session/card_session.h"
#include "ctl/written_number.h"
#include "recordings/inputs_csv.h"
#include "recordings/inputs_jsonl.h"
#ifdef QUENDRIX_WITH_SR
#include "recordings/inputs_sr.h"
#endif
#include "support/command_line.h"

namespace {

// Printed when the first argument is --help, -h or help. Scripts depend on the exit codes listed
// here, so a new failure path or a changed kExit constant has to be carried into this text and
// into the help of the command concerned.
constexpr const char* kMainHelp = R"(Usage: quendrixctl COMMAND [OPTIONS]
       quendrixctl --profile FILE COMMAND [OPTIONS]

Brevanta cards from scripts and test benches: list them, record their
inputs, set their outputs.

Commands:
  list [--json]                      the attached cards, one a line
  read CARD [--count N] [--seconds S] [--json | --csv | --sr FILE]
                                     the card's input reports as they arrive
  send CARD [NAME=VALUE]... [--ser1 V]... [--motor1 V]... [--dout V]
                                     one output report with the values given
                                     (every other output 0)
  set CARD [NAME=VALUE]... [--ser1 V]... [--motor1 V]... [--dout V]
                                     change the outputs given, keep the others
  reset CARD                         the reset report (Ser 0, motors 0, outputs 0)
  status CARD [--json]               who holds the card's outputs, and the
                                     outputs last sent to it
  watch [--json]                     cards as they are plugged in and unplugged

  --profile FILE                     before the command: a bench profile, the
                                     names, units, scales and limits of the
                                     card's channels (docs/profile.md)
  --help                             help on quendrixctl or on one command
  --version                          the version

CARD is a card number, as the panel lists it (on Linux N of /dev/hidrawN).
Numbers are decimal or hexadecimal ($1F, 0x1F, x1F), with an optional sign.
Data goes to stdout, messages to stderr; --json gives one object a line,
read --csv the scope's CSV recording.

With --profile, read shows the named inputs in their units after the raw
fields, send and set take outputs by name in their units (valve=40 pump=on),
and status shows the named outputs' values. The file is read before
anything else; a refused one ("FILE:LINE: what is wrong") ends with exit
code 2. A profile that says card = N is for card N: send, set and reset
refuse another card (exit code 2, nothing sent); read and status warn.

Exit codes:
  0  done
  2  usage, or a value that is not a number or out of its range (or beyond a
     profile's limit), or a profile that is refused
  3  no such card
  4  the card cannot be opened (no read/write access)
  5  the write failed, or the card did not take the report within 1 s (set:
     or the record of the outputs last sent is out of reach)
  6  the card went away while reading
  7  the output could not be written (disk full, the reader of a pipe gone)
  8  another program holds the card's outputs (send, set, reset): nothing sent

"quendrixctl COMMAND --help" gives each command's options, exit codes and
an example.
)";

// The samples follow the field order that runList writes. The product is the same number in both:
// 18 in the JSON form is what hex4 shows as 0x0012.
constexpr const char* kListHelp = R"(Usage: quendrixctl list [--json]

One line per attached card, in the order the system lists them:
  card 3  product 0x0012  /dev/hidraw3  in 11  out 17  access rw
"in" and "out" are the lengths of the input and output reports in bytes,
report ID included. A card that cannot be opened for reading and writing
shows "access none", and stderr says how to give access. Devices that are
not cards are left out. With no card attached nothing goes to stdout and
stderr says that no card was found (exit code 0 all the same). On Linux
access is read from the node's permissions, without opening the card.

  --json    one object a line:
            {"card":3,"product":18,"path":"/dev/hidraw3","input_length":11,"output_length":17,"access":"rw"}

Exit codes: 0 (also with no card), 2 usage, 7 stdout not written.

Example, the cards that can be opened, as JSON lines:
  quendrixctl list --json | grep '"access":"rw"'
)";

// The sample rows come from three places: the plain line is built in runRead, the JSON by
// inputs_jsonl and the CSV by inputs_csv. A change of format there has to be carried into these
// samples. In the plain one, in=1111000001 is the digital word 0x20F, with IN1 (bit 0) printed
// first and IN10 (bit 9) last.
constexpr const char* kReadHelp = R"(Usage: quendrixctl read CARD [--count N] [--seconds S] [--json | --csv | --sr FILE]

Prints each input report of card CARD as it arrives, until N reports have
come, S seconds have passed or Ctrl+C (each ends with exit code 0):
  t=0.051 an=17,34,51,68,85,102,119,136 in=1111000001
t is seconds since the command started, an the analog inputs An-1 to An-8
(0 to 255), in the digital inputs IN1 to IN10 (1 on, 0 off).

  --count N     stop after N reports (1 or more)
  --seconds S   stop after S seconds (0.001 or more; 0.5 is half a second)
  --json        one object a line, wall the same instant in Unix seconds:
                {"t":0.051,"card":3,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1],"wall":1767350000.051}
  --csv         the CSV that quendrix_scope records: a header line, then a
                row a report, and a last row with t, card and wall and every
                input empty if the card goes away:
                t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall
                0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000.051
                2.345,3,,,,,,,,,,,,,,,,,,,1767350002.345
  --sr FILE     nothing on stdout: the reports go to FILE, written when the
                read ends, as a sigrok session file that PulseView and
                sigrok-cli open: IN1..IN10 as logic channels, An-1..An-8 as
                analog channels AN1..AN8 (0 to 255), sampled at 1 kHz, each
                report at the millisecond nearest its time and held until
                the next (a report within the same millisecond as the next
                is left out, and counted on stderr)

With quendrixctl --profile FILE read ..., the inputs that the profile names
follow the raw fields in their units (an analog input with its decimals, a
digital input its state's text):
  t=0.051 an=128,34,51,68,85,102,119,136 in=1111000001 supply=2.51 V door=closed
--json adds "values":{"supply":2.51,"door":"closed"} after wall; --csv
adds a column per named input after wall (supply,door), empty in the row of
an unplug; --sr keeps the channel ids and raw counts. A profile for another
card is used all the same, with a warning.

Every report is kept while stdout is slow to take the lines (a pipe whose
reader pauses): t is when the report came, not when its line was written.
Up to ten minutes of reports wait; should more pile up, the ones that find
no room are counted, and where they went missing comes a line
  t=2.345 lost=150
(--json: {"t":2.345,"card":3,"lost":150,"wall":1767350002.345}; --csv: no row) and a message on
stderr. The system's own queue of a card keeps few reports (Linux: 63) and
drops what comes while they wait, without a count: a report read just after
that queue was full gets a line
  t=2.345 lost=?
before it (--json: {"t":2.345,"card":3,"lost":null,"wall":1767350002.345};
--csv: no row), and stderr says that reports may have been lost there (at
most once a second, with the count of such reports at the end).

Nothing is written to the card. If two cards share the number, the first
one listed is read.

Exit codes: 0 done, 2 usage, 3 no such card, 4 no access, 6 the card went
away while reading, 7 the output could not be written (a full disk, or the
reader of a pipe such as head has gone).

Example, card 3's inputs for ten seconds as CSV:
  quendrixctl read 3 --seconds 10 --csv > run.csv
)";

// writeOutputs takes the seconds in its message from kHidWriteTimeoutMs, while this text spells
// out the 1 s, so it has to follow when the constant changes.
constexpr const char* kSendHelp = R"(Usage: quendrixctl send CARD [NAME=VALUE]... [--ser1 V] ... [--ser4 V] [--motor1 V] ... [--motor4 V] [--dout V]

Sends card CARD one output report with all of its outputs, built as the
panel builds it:
  --ser1 .. --ser4      Ser values, 0 to 1023
  --motor1 .. --motor4  motor bytes, 0 to 255
  --dout V              the digital outputs O1 (bit 0) to O8 (bit 7), 0 to 255
  NAME=VALUE            an output by name or id, in its unit, as with set
                        (see quendrixctl set --help)

A card's outputs cannot be read back, so every value not given takes its
reset value: Ser 0, motors 0, outputs 0. Each call sets all the outputs
(quendrixctl set changes some and keeps the others). When another program
holds the card's outputs (a Python script that opened it, another
quendrixctl), nothing is sent: exit code 8 and one line naming that program
and its pid. A value that is not a number or out of its range sends nothing.
If two cards share the number, the first one listed gets the report.

A card that does not take the report within 1 s (one that stopped reading
its outputs) gives exit code 5 and "the card did not take the report". On
Linux the system keeps such a report until it gives up on it (5 s after the
send began, for a USB card), and the process cannot end before then, not
even when killed: send prints its message after 1 s but ends up to 5 s
after it began.

Exit codes: 0 sent, 2 usage or a bad value (nothing sent), 3 no such card,
4 no access, 5 the write failed or the card did not take the report, 8
another program holds the card's outputs (nothing sent).

Example, Ser-1 at half scale and O1 on (every other output 0):
  quendrixctl send 3 --ser1 512 --dout 1
)";

// The difference from send is the starting point in writeOutputs: From::LastSent takes the
// recorded outputs where send takes the reset values. The first example relies on it: one call
// records ser1 as 100, and the next starts from that record and changes motor1 alone.
constexpr const char* kSetHelp = R"(Usage: quendrixctl set CARD [NAME=VALUE]... [--ser1 V] ... [--ser4 V] [--motor1 V] ... [--motor4 V] [--dout V]

Changes the outputs given and keeps every other output of card CARD at the
value last sent to it by our tools (quendrixctl send, set, reset, the Python
module, or a safe state sent when a Python script ended), by this user.
Where nothing is known (no tool of ours has written the card since it was
plugged in, or another user's tools did), the others take their reset value:
Ser 0, motors 0, outputs 0. At least one output must be given.
  --ser1 .. --ser4      Ser values, 0 to 1023
  --motor1 .. --motor4  motor bytes, 0 to 255
  --dout V              the digital outputs O1 (bit 0) to O8 (bit 7), 0 to 255
  NAME=VALUE            an output by its id (ser1..ser4, motor1..motor4,
                        o1..o8) or, with --profile, by its name: a Ser or a
                        motor a decimal number in its unit (raw counts where
                        the profile gives none), a digital output on, off,
                        true, false, 1 or 0

A value in a unit goes out as the nearest raw step, a half step up: with
Ser-1 0..1023 as 0..100 %, valve=40 sends raw 409, which stands for 39.98 %
(quendrixctl status shows both). A value beyond the profile's limits, or one
whose raw count lies outside the raw range, sends nothing (exit code 2, the
channel and the limit named); so does a raw option whose count stands for
a value beyond the limits. Every value is checked before anything is sent.
Each output is given once: --dout gives all eight digital outputs, so
--dout with pump=on is a usage error, as is valve=40 with --ser1 100.

The card gets one whole output report, as with send; quendrixctl status
shows the outputs it now has. When another program holds the card's
outputs, nothing is sent (exit code 8).

Exit codes: 0 sent, 2 usage or a bad value (nothing sent), 3 no such card,
4 no access, 5 the write failed, the card did not take the report, or the
record of the outputs last sent is out of reach (nothing sent), 8 another
program holds the card's outputs (nothing sent).

Example, Ser-1 to 100 and then Motor1 to 5, Ser-1 staying at 100:
  quendrixctl set 3 --ser1 100
  quendrixctl set 3 --motor1 5
and by the names of a profile, the valve to 40 % and the pump on:
  quendrixctl --profile bench.toml set 3 valve=40 pump=on
)";

// In the samples dout 0x01 and "dout":1 are the same byte, O1 on. The named values are worked back
// from the raw counts that were sent, which is why 39.98 can appear where 40 was asked for.
constexpr const char* kStatusHelp = R"(Usage: quendrixctl status CARD [--json]

Who holds card CARD's outputs, and the outputs our tools last sent to it:
  card 3  /dev/hidraw3
  lease   python3 bench.py (pid 4242) since 2027-01-02 12:03:04
  outputs ser1 100 ser2 0 ser3 0 ser4 0 motor1 5 motor2 0 motor3 0 motor4 0 dout 0x01
          sent by quendrixctl set (pid 4250) at 2027-01-02 12:03:09
"lease free" when nobody holds it; "outputs unknown" when no tool of ours has
written the card since it was plugged in (set then starts from the reset
image). The outputs are those this user's tools sent; the card cannot be
asked. With quendrixctl --profile FILE status, a line after the outputs
gives the named outputs' values, those the raw counts sent stand for:
  values  valve=39.98 % brake=100.0 % pump=on lamp=off
(--json: "values":{"valve":39.98,"brake":100.0,"pump":true,"lamp":false}
after "dout").

  --json    one object:
            {"card":3,"path":"/dev/hidraw3",
             "lease":{"program":"python3 bench.py","pid":4242,"since_ms":...,"ended":false},
             "outputs":{"ser":[100,0,0,0],"motor":[5,0,0,0],"dout":1,
                        "by":"quendrixctl set","pid":4250,"at_ms":...}}
            with "lease":null or "outputs":null when there is none

The panel does not take the lease: status does not show it.

Exit codes: 0 done, 2 usage, 3 no such card, 7 the output could not be
written.

Example, whether a script still holds card 3's outputs:
  quendrixctl status 3 --json
)";

// reset takes neither output options nor NAME=VALUE words: runReset parses with empty option sets,
// and cardArgument, called without a words vector, refuses a second positional.
constexpr const char* kResetHelp = R"(Usage: quendrixctl reset CARD

Sends card CARD the reset report, the one the panel sends to every card it
finds: Ser 0, motors 0, digital outputs 0.

Exit codes: 0 sent, 2 usage, 3 no such card, 4 no access, 5 the write
failed or the card did not take the report, 8 another program holds the
card's outputs (nothing sent).

Example:
  quendrixctl reset 3
)";

// The plain removed line leaves the product out, while the JSON form gives product and path for
// both events; the print lambda in runWatch makes that difference.
constexpr const char* kWatchHelp = R"(Usage: quendrixctl watch [--json]

Prints a line for each card that is plugged in or unplugged, until Ctrl+C
(exit code 0):
  added card 3 product 0x0012
  removed card 3
Cards attached when it starts are not printed; "quendrixctl list" shows them.

  --json    one object a line:
            {"event":"added","card":3,"product":18,"path":"/dev/hidraw3"}
            {"event":"removed","card":3,"product":18,"path":"/dev/hidraw3"}

Exit codes: 0 ended by Ctrl+C, 2 usage, 7 the output could not be written
(the reader of a pipe gone).

Example, a log of plugging and unplugging until Ctrl+C:
  quendrixctl watch --json >> plug-events.jsonl
)";

// How long one wait of read or watch may last before they look at the
// interrupted flag again.
constexpr int kSliceMs = 100;

// Four digits with leading zeros: 18 gives 0x0012 and 240 gives 0x00F0. A 16-bit value needs six
// characters and the terminator, which fit the eight bytes.
std::string hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Builds the quoted strings in the JSON lines of list and watch. Control characters are escaped,
// so a path with a line feed still stays on one output line. Bytes from 0x80 up go through
// unchanged, so the result is valid JSON when the text is UTF-8.
std::string jsonString(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                quoted += escaped;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

// One command's command line: positionals and --options with values.
using ParsedArgs = CommandLine;

// The profile of a command line without --profile: every channel by its id,
// in raw counts.
const profile::Profile& noProfile()
{
    // Built on first use and then shared. Command keeps a reference to its profile, so the default
    // has to outlive the Command, which a temporary in the default argument would not.
    static const profile::Profile none;
    return none;
}

// What the commands share: parsing their arguments, writing to stdout and stderr, checking numbers
// and opening the card. A run function calls parse, then helpOrVersion, then checks its arguments,
// and opens a card after that. A check that fails has already printed its reason, so the caller
// just returns the exit code. env and profile are held by reference and must outlive the object.
class Command {
public:
    // The default profile serves watch, --help and --version, which look up no channel.
    Command(CtlEnvironment& env, std::string name, const profile::Profile& profile = noProfile())
        : env_(env), name_(std::move(name)), profile_(profile)
    {
    }

    // Fails with a message for unknown options, a missing value, an option
    // given twice. valueOptions take a value ("--count 5" or "--count=5").
    bool parse(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions, ParsedArgs& parsed)
    {
        std::string error;
        // args[0] is the command's own name, so the splitting starts at index 1.
        auto line = SplitCommandLine(args, 1, valueOptions, flagOptions, error);
        if (!line) {
            // The one option of quendrixctl itself, put after the command.
            const std::string_view misplaced = "unknown option --profile";
            // Matches the option alone or followed by =, so --profile and --profile=x get the
            // hint, while --profiles keeps its plain message. The test reads the error text and so
            // depends on the wording SplitCommandLine uses.
            if (error.starts_with(misplaced) &&
                (error.size() == misplaced.size() || error[misplaced.size()] == '='))
                error = "--profile stands before the command: quendrixctl --profile FILE " + name_ + " ...";
            return usage(error);
        }
        // parsed is written on success alone; after a failure it keeps what the caller had in it.
        parsed = std::move(*line);
        return true;
    }

    // Writes text to stdout and flushes it. On failure says so once and
    // returns false; the command then ends with kExitOutputFailed.
    bool emit(const std::string& text)
    {
        // The flush after each text sends a line down a pipe at once and lets a write error show
        // here rather than at program exit. outputError tells the cause left by that flush, so
        // nothing that could change it belongs in between.
        env_.out << text;
        env_.out.flush();
        if (env_.out) return true;
        // outputError may be unset or give an empty text; the message is then a plain "write
        // error".
        const std::string cause = env_.outputError ? env_.outputError() : std::string();
        fail("stdout", cause.empty() ? "write error" : "write error: " + cause);
        return false;
    }

    // True when the reader of stdout has gone: said once, as a failed write.
    bool outputGone()
    {
        // Without an outputGone function the reader counts as present. read and watch ask this in
        // their loops, because with no report or event to print they would not notice a closed
        // pipe.
        if (!env_.outputGone || !env_.outputGone()) return false;
        fail("stdout", "write error: the reader has gone (broken pipe)");
        return true;
    }

    // Returns false so that a check can end with return usage(...) or put it after ||, as
    // noPositionals does. The exit code is not set here: the callers return kExitUsage.
    bool usage(const std::string& cause)
    {
        env_.err << "quendrixctl: " << name_ << ": " << cause << " (see quendrixctl " << name_ << " --help)\n";
        env_.err.flush();
        return false;
    }

    // The subject says what the message is about and comes first, as in "quendrixctl: card 3: the
    // card went away". Printing does not end the command, and warnings go through here as well.
    void fail(const std::string& subject, const std::string& cause) { say(subject + ": " + cause); }

    // One line on stderr after the program's name.
    void say(const std::string& message)
    {
        env_.err << "quendrixctl: " << message << "\n";
        env_.err.flush();
    }

    // Empty when the profile is for this card or names none; else why not.
    std::string otherCard(uint16_t number) const
    {
        // An empty result means no objection, either because the profile names no card or because
        // it names this one. A profile for card 3 used on card 5 gives the sentence that
        // warnOfOtherCard and sameCard put into their messages.
        const auto card = profile_.card();
        if (!card || *card == number) return {};
        return "the profile " + profile_.file() + " is for card " + std::to_string(*card);
    }

    // read and status go on with a profile of another card, saying so once.
    void warnOfOtherCard(uint16_t number)
    {
        if (const auto other = otherCard(number); !other.empty())
            fail("card " + std::to_string(number), "warning: " + other);
    }

    // send, set and reset write nothing with a profile of another card: its
    // names and limits are another bench's.
    bool sameCard(uint16_t number)
    {
        // False comes after the message; runSend, runSet and runReset turn it into kExitUsage
        // before a session is opened.
        const auto other = otherCard(number);
        if (other.empty()) return true;
        fail("card " + std::to_string(number), other + "; nothing sent");
        return false;
    }

    // Reads a number with the panel's conversion and checks the number as
    // written against its range (a negative or over-long hex number that the
    // conversion would wrap into range is out of range). The message names
    // the option (or the argument) and the card when known.
    std::optional<int32_t> number(const std::string& subject, const std::string& what, const std::string& text,
                                  int64_t low, int64_t high, const char* consequence)
    {
        // The range is tested on the number before it is narrowed: with a limit of 65535,
        // 4294967299 is refused rather than cut to 3.
        const auto value = parseWrittenNumber(text);
        std::string cause;
        if (!value) cause = what + " '" + text + "' is not a number";
        else if (*value < low || *value > high)
            cause = what + " " + text + " is out of range " + std::to_string(low) + ".." + std::to_string(high);
        if (!cause.empty()) {
            // consequence is appended as given. send and set pass "; nothing sent" for their
            // outputs, so --ser1 2000 ends with "is out of range 0..1023; nothing sent"; the other
            // callers pass an empty text.
            fail(subject, cause + consequence);
            return std::nullopt;
        }
        // The callers' limits lie within int32_t, so this cast keeps the value. A caller with a
        // wider range would need another return type.
        return static_cast<int32_t>(*value);
    }

    // A time in seconds: a number as number() takes it, or a decimal number
    // ("0.5", ".25", "3000000000"), from 1 ms (the resolution of the waits)
    // to high.
    std::optional<double> seconds(const std::string& subject, const std::string& what, const std::string& text,
                                  int64_t high)
    {
        std::optional<double> value;
        // The whole-number form is tried first, so hexadecimal works for a time too: 0x1F is 31
        // seconds. Text it does not take falls to the decimal form below.
        if (const auto whole = parseWrittenNumber(text)) {
            value = static_cast<double>(*whole);
        } else if (text.find_first_not_of("0123456789.") == std::string::npos &&
                   std::count(text.begin(), text.end(), '.') <= 1 && text != "." && !text.empty()) {
            // The condition above lets digits and at most one point through, so signs, exponents,
            // inf and nan do not get here, nor does "1.2.3" or a lone point.
            double parsed = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed,
                                                      std::chars_format::fixed);
            // The value counts when the whole text was read and fits a double. A row of digits too
            // long for a double comes back with an error and is reported as not a number.
            if (error == std::errc() && end == text.data() + text.size()) value = parsed;
        }
        std::string cause;
        // The range test that follows is written as a negated positive, so a value that compares
        // false with everything would fail it as well. 0.0005 is refused, as sliceFor gives no
        // wait below 1 ms.
        if (!value) cause = what + " '" + text + "' is not a number of seconds";
        else if (!(*value >= 0.001 && *value <= static_cast<double>(high)))
            cause = what + " " + text + " is out of range 0.001.." + std::to_string(high);
        if (!cause.empty()) {
            fail(subject, cause);
            return std::nullopt;
        }
        return value;
    }

    // For the commands that take no card.
    bool noPositionals(const ParsedArgs& parsed)
    {
        return parsed.positionals.empty() || usage("unexpected argument " + parsed.positionals[0]);
    }

    // The CARD argument: exactly one, a number from 0 to 65535. With words,
    // the positionals after it go there (send and set: NAME=VALUE).
    std::optional<uint16_t> cardArgument(const ParsedArgs& parsed, std::vector<std::string>* words = nullptr)
    {
        if (parsed.positionals.empty()) {
            usage("which card? a card number is needed");
            return std::nullopt;
        }
        // begin() + 1 is valid because the empty case has returned above. With words, "set 3
        // valve=40" passes valve=40 on; without, "reset 3 4" stops at the unexpected argument 4.
        if (words) {
            words->assign(parsed.positionals.begin() + 1, parsed.positionals.end());
        } else if (parsed.positionals.size() > 1) {
            usage("unexpected argument " + parsed.positionals[1]);
            return std::nullopt;
        }
        // The upper limit is the largest uint16_t, the type a card number is kept in, so the cast
        // below loses nothing.
        const auto card = number(name_, "card", parsed.positionals[0], 0, 65535, "");
        if (!card) return std::nullopt;
        return static_cast<uint16_t>(*card);
    }

    // The card opened in the card session for this use, or the exit code of
    // the failure.
    int open(uint16_t number, CardUse use, std::unique_ptr<CardSession>& session)
    {
        const std::string subject = "card " + std::to_string(number);
        // result and card are filled in by CardSession::open. card supplies the path for the
        // no-access message, where there is no open session to ask for it.
        OpenResult result;
        ListedCard card;
        session = CardSession::open(CardSourceOn(env_.bus), number, use, result, card, env_.ringCapacity);
        switch (result) {
        case OpenResult::Opened: return kExitDone;
        // A card missing from the listing and one that went away while being opened get different
        // messages but the same exit code, so a script can treat both as an absent card.
        case OpenResult::NoSuchCard:
            fail(subject, "no such card attached (quendrixctl list shows the cards)");
            return kExitNoSuchCard;
        case OpenResult::Gone:
            fail(subject, "the card went away");
            return kExitNoSuchCard;
        // Leaves the switch for the message after it. The switch has no default, so a compiler
        // that warns about unhandled enumerators points here when OpenResult grows.
        case OpenResult::NoAccess: break;
        }
        fail(subject, "no read/write access to " + card.info.path + accessHintSuffix());
        return kExitNoAccess;
    }

    // Empty without a hint, so callers can append it to a message without a test of their own.
    std::string accessHintSuffix() const { return env_.accessHint.empty() ? "" : "; " + env_.accessHint; }

    // Prints the help or the version when asked for; code is then the exit
    // code. False when neither was asked for.
    bool helpOrVersion(const ParsedArgs& parsed, const char* help, int& code)
    {
        // Help wins when both options are given. A help text that could not be written ends with
        // kExitOutputFailed, like other output.
        if (parsed.help) code = emit(help) ? kExitDone : kExitOutputFailed;
        else if (parsed.version) code = emit("quendrixctl " + env_.version + "\n") ? kExitDone : kExitOutputFailed;
        else return false;
        // True means that the command is finished and code is set. After false, code has no value
        // and must not be read; the run functions keep to this by declaring it inside the if that
        // tests the result.
        return true;
    }

    // The fields are public because the free functions below read them directly: claimOutputs
    // takes env_, writeOutputs name_ and givenOutputs profile_.
    CtlEnvironment& env_;
    const std::string name_;
    const profile::Profile& profile_;
};

// Prints the cards first and then says on stderr what a reader of the lines should know: no card
// at all, cards without access, or a profile for a card that is not attached. None of the three
// changes the exit code.
int runList(const std::vector<std::string>& args, CtlEnvironment& env, const profile::Profile& profile)
{
    Command command(env, "list", profile);
    ParsedArgs parsed;
    if (!command.parse(args, {}, {"--json"}, parsed)) return kExitUsage;
    // Help is answered before the positionals are checked, so an extra argument next to --help
    // does not get in its way.
    if (int code; command.helpOrVersion(parsed, kListHelp, code)) return code;
    if (!command.noPositionals(parsed)) return kExitUsage;
    const bool json = parsed.flags.count("--json") > 0;

    std::vector<std::string> denied;
    // One listing serves the lines, the empty check and the profile warning, so the three agree
    // even if a card is plugged in meanwhile.
    const auto cards = CardsAmong(env.bus.listDevices());
    for (const auto& card : cards) {
        // mayOpen asks about access without a session. Denied cards are collected, so that stderr
        // gets one line for them after the listing instead of one for each card.
        const bool access = env.bus.mayOpen(card.info);
        if (!access) denied.push_back(std::to_string(card.number));
        const auto& info = card.info;
        std::ostringstream line;
        // The product is a decimal number in JSON, which has no hexadecimal form, and 0x0012 in
        // the plain line.
        if (json) {
            line << "{\"card\":" << card.number << ",\"product\":" << info.productId
                 << ",\"path\":" << jsonString(info.path) << ",\"input_length\":" << info.inputReportByteLength
                 << ",\"output_length\":" << info.outputReportByteLength << ",\"access\":\""
                 << (access ? "rw" : "none") << "\"}\n";
        } else {
            line << "card " << card.number << "  product " << hex4(info.productId) << "  " << info.path << "  in "
                 << info.inputReportByteLength << "  out " << info.outputReportByteLength << "  access "
                 << (access ? "rw" : "none") << "\n";
        }
        if (!command.emit(line.str())) return kExitOutputFailed;
    }
    // Said on stderr only: stdout stays empty for scripts, and the exit code
    // is that of a listing.
    if (cards.empty()) command.fail("list", "no card found (see \"No card in the list\" in the README)");
    if (!denied.empty()) {
        // Reads "card 3: no read/write access" for one card and "cards 3, 5: no read/write access"
        // for two.
        std::string names = denied.size() == 1 ? "card " : "cards ";
        for (size_t i = 0; i < denied.size(); ++i) names += (i ? ", " : "") + denied[i];
        command.fail(names, "no read/write access" + command.accessHintSuffix());
    }
    // A profile that names no card skips this check. Listing does not use the channels, so the
    // warning is the profile's sole effect here.
    if (const auto card = profile.card();
        card && std::none_of(cards.begin(), cards.end(), [&](const ListedCard& c) { return c.number == *card; }))
        command.fail("list", "warning: the profile " + profile.file() + " is for card " + std::to_string(*card) +
                                 ", which is not attached");
    return kExitDone;
}

// The wait for the next report when `left` seconds remain: up to the time
// left, rounded up to whole milliseconds, at least 1 ms and at most one slice.
// Clamped as a double: the time left may be far beyond what an int holds.
int sliceFor(double left)
{
    // 0.0304 s left gives 31 ms: rounding up keeps the loop from waking a little early and
    // spinning until the deadline. 0.0001 s gives 1 ms, and 5 s gives the full slice of 100 ms.
    return static_cast<int>(std::clamp(std::ceil(left * 1000.0), 1.0, static_cast<double>(kSliceMs)));
}

std::string formatSeconds(double seconds)
{
    // Three decimals, as in the t= field: 2.3454 gives 2.345. snprintf cuts a longer text to the
    // buffer instead of writing past it.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// A value as a person reads it after the raw fields: "supply=3.14 V",
// "door=closed", "pump=on".
std::string namedValue(const profile::Channel& channel, const std::string& text)
{
    // The unit follows after a space and is left out with its space when the channel has none, so
    // a switch reads pump=on without a trailing blank.
    return channel.label() + "=" + text + (channel.unit.empty() ? "" : " " + channel.unit);
}

// The reports of one read that came just after the system's own queue of
// the node was full (InputReport::queueFullBefore). stderr tells of the
// first, then of at most one a second: a reader that stays behind may find
// the queue full before every report for a while. When it left some untold,
// the count of them all comes last, however the read ends.
class QueueLossNotes {
public:
    // Keeps a reference to command, which therefore has to outlive this object; runRead declares
    // the Command first.
    QueueLossNotes(Command& command, uint16_t card) : command_(command), subject_("card " + std::to_string(card)) {}

    // t is in seconds on the command's clock. With reports at 1.0, 1.4 and 2.1 s the first gets a
    // line, the second is held back because it comes before 2.0, and the third gets a line again.
    // The three are counted either way.
    void report(double t)
    {
        if (++count_ == 1) first_ = t;
        last_ = t;
        // The test for count_ > 1 lets the first report through whatever its time: lastTold_
        // starts at 0, so a first one at 0.5 s would otherwise be held back.
        if (count_ > 1 && t < lastTold_ + 1.0) {
            untold_ = true;
            return;
        }
        // untold_ is left as it is here: once a report has been held back, the closing count is
        // owed even though a later one gets its line.
        lastTold_ = t;
        command_.fail(subject_, "reports may have been lost in the system's queue before t=" + formatSeconds(t) +
                                    " (the reader fell behind)");
    }

    void tellCount()
    {
        // Nothing held back means that the single lines have told it all. Clearing the flag makes
        // a second call silent. runRead calls this on each way out once the object exists, through
        // finish or outputFailed.
        if (!untold_) return;
        untold_ = false;
        command_.fail(subject_, "reports may have been lost in the system's queue before " + std::to_string(count_) +
                                    " reports in all, from t=" + formatSeconds(first_) + " to t=" +
                                    formatSeconds(last_) + " (at most one line a second above)");
    }

private:
    Command& command_;
    const std::string subject_;
    // Counts the reports noted, whether they got a line or not.
    uint64_t count_ = 0;
    // Times of the first and the latest report noted, and of the latest one that got a line of its
    // own.
    double first_ = 0, last_ = 0, lastTold_ = 0;
    // Set once a report went without a line; decides whether tellCount prints.
    bool untold_ = false;
};

// Checks the options, opens the card for reading and loops: wait for at most a slice, take a
// report, write it in the chosen form or keep it for the .sr file. Count, time, Ctrl+C, a card
// that went away, a failed stdout or a full .sr file end the loop. The way out then goes through
// finish or outputFailed, which tell the loss count and give the exit code.
int runRead(const std::vector<std::string>& args, CtlEnvironment& env, const profile::Profile& profile)
{
    Command command(env, "read", profile);
    ParsedArgs parsed;
    if (!command.parse(args, {"--count", "--seconds", "--sr"}, {"--json", "--csv"}, parsed)) return kExitUsage;
    if (int code; command.helpOrVersion(parsed, kReadHelp, code)) return code;
    const bool json = parsed.flags.count("--json") > 0;
    const bool csv = parsed.flags.count("--csv") > 0;
    // An optional and not a plain string, so that --sr with an empty name can be told from no --sr
    // at all; the empty name is refused below.
    const std::optional<std::string> srPath =
        parsed.values.count("--sr") ? std::optional<std::string>(parsed.values["--sr"]) : std::nullopt;
    // The three conditions add up as 0 or 1 each, so a sum above 1 means that two output forms
    // were asked for.
    if (json + csv + srPath.has_value() > 1) {
        command.usage(srPath ? "--sr writes a file of its own: it takes neither --json nor --csv"
                             : "--json and --csv cannot be used together: pick one output format");
        return kExitUsage;
    }
    if (srPath && srPath->empty()) {
        command.usage("--sr needs a file name");
        return kExitUsage;
    }
#ifndef QUENDRIX_WITH_SR
    // Without this check a build without .sr support would accept the option, leave FILE alone and
    // print plain lines on stdout.
    if (srPath) {
        command.usage("--sr: this build has no sigrok session files (it was built without libzip)");
        return kExitUsage;
    }
#endif
    const auto number = command.cardArgument(parsed);
    if (!number) return kExitUsage;
    // Keeps --count within int32_t, the type of the loop's counter. The same number is the longest
    // time --seconds takes.
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    // An empty optional means no limit: the loop then skips the test that belongs to it.
    std::optional<int32_t> count;
    std::optional<double> seconds;
    if (parsed.values.count("--count")) {
        count = command.number("read", "--count", parsed.values["--count"], 1, kMax, "");
        if (!count) return kExitUsage;
    }
    if (parsed.values.count("--seconds")) {
        seconds = command.seconds("read", "--seconds", parsed.values["--seconds"], kMax);
        if (!seconds) return kExitUsage;
    }
    // Stands after the option checks, so a command line that is refused gives its error without a
    // warning in front.
    command.warnOfOtherCard(*number);

    std::unique_ptr<CardSession> session;
    if (const int code = command.open(*number, CardUse::Read, session); code != kExitDone) return code;

    // The header goes out once the card is open, so a failed open leaves stdout empty. This
    // failure returns directly because there are no queue notes to tell yet.
    if (csv && !command.emit(inputs_csv::header(profile) + "\n")) return kExitOutputFailed;
    QueueLossNotes queueLoss(command, *number);
    // stdout failed: said already, and the count of the reports after a full
    // queue with it.
    const auto outputFailed = [&] {
        queueLoss.tellCount();
        return kExitOutputFailed;
    };
#ifdef QUENDRIX_WITH_SR
    // Held in memory for the whole read. The test against kMaxSamples in the loop limits the span
    // of time it can cover.
    std::vector<inputs_sr::TimedInputs> kept; // --sr: every report, written at the end
    // The file written with what came, however the read ends; the exit code
    // the read would have, or kExitOutputFailed when the file cannot be.
    const auto finish = [&](int code) -> int {
        // The count is told before the file is written, so it appears even when the writing fails.
        queueLoss.tellCount();
        if (!srPath) return code;
        std::string error;
        inputs_sr::Written written;
        // A file that cannot be written takes over the exit code, even that of a card that went
        // away. The reports in kept are then gone.
        if (!inputs_sr::writeFile(*srPath, kept, error, &written)) {
            command.fail("read", error);
            return kExitOutputFailed;
        }
        // The file has one sample a millisecond. Of reports at 10.2 and 10.4 ms, both nearest to
        // 10, the later one stays and the earlier is counted in merged.
        if (written.merged)
            command.fail("card " + std::to_string(*number),
                         std::to_string(written.merged) + " of " + std::to_string(kept.size()) +
                             " reports came within the same millisecond as the next and are not in " + *srPath);
        return code;
    };
#else
    // Has the same shape as the version above, so the loop below is written once for both builds.
    const auto finish = [&](int code) -> int {
        queueLoss.tellCount();
        return code;
    };
#endif
    int32_t reports = 0;
    // reports counts what was written or kept. Loss lines do not count, so --count 5 gives five
    // reports however many notes stand between them.
    while (!count || reports < *count) {
        // The flag, the reader of stdout and the deadline are looked at before each wait, and no
        // wait is asked for longer than kSliceMs, so a stop request is noticed soon even on a
        // silent card.
        if (env.interrupted()) break;
        if (command.outputGone()) return outputFailed();
        int slice = kSliceMs;
        if (seconds) {
            // elapsed runs from the start of the program, so the time spent loading a profile and
            // opening the card counts towards --seconds.
            const double left = *seconds - env.elapsed();
            if (left <= 0) break;
            slice = sliceFor(left);
        }
        InputReport report;
        const auto result = session->read(slice, report);
        if (result == CardSession::ReadResult::Failed) {
            // A card that went away fails its reads; one that is still there
            // is read again, as the panel's read thread does.
            if (!session->stillListed()) {
                // The CSV ends with the unplug marker, as the scope's
                // recording does.
                if (csv) {
                    std::string marker;
                    // The marker row has no report to take its times from: wall is read from the
                    // system clock here, and t is the command's clock at the moment the loss was
                    // noticed.
                    const double wall =
                        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
                    inputs_csv::appendUnpluggedRow(marker, inputs_csv::rowMicroseconds(env.elapsed()), *number,
                                                   inputs_csv::rowMicroseconds(wall),
                                                   profile);
                    // The marker is written before the message. If that write fails, the exit code
                    // is kExitOutputFailed and not kExitCardGone.
                    if (!command.emit(marker)) return outputFailed();
                }
                command.fail("card " + std::to_string(*number), "the card went away while reading");
                return finish(kExitCardGone);
            }
            // Goes back to the tests at the top of the loop, so reads that keep failing on a
            // listed card can still be ended by Ctrl+C or --seconds.
            continue;
        }
        // Without a report there is nothing to write, and the loop returns to its tests.
        if (result != CardSession::ReadResult::Report) continue;
        // When the session read it off the node, which may be well before now
        // when stdout was slow to take the lines.
        const double t = env.reportTime ? env.reportTime(report.t) : env.elapsed();
        // Goes by the report's own time. The last slice is rounded up, so a report can still
        // arrive just after the deadline: with --seconds 0.5, one stamped 0.5004 is left out.
        if (seconds && t >= *seconds) break;

        // Collects the loss lines and the report's own line, so that one emit writes them
        // together, the notes in front of the report they belong to.
        std::string text;
        if (report.lostBefore) {
            // Said where it happened, in the output's own form, and on stderr
            // (the CSV has no row for it).
            command.fail("card " + std::to_string(*number),
                         std::to_string(report.lostBefore) + " reports lost before t=" + formatSeconds(t) +
                             ": stdout was not read for too long");
            // With --sr the text built here is dropped, since that branch stores the report and
            // goes on without emit; the message on stderr is then what tells of the loss.
            if (json) inputs_jsonl::appendLostLine(text, t, *number, report.lostBefore, report.wall);
            else if (!csv)
                text = "t=" + formatSeconds(t) + " lost=" + std::to_string(report.lostBefore) + "\n";
        }
        if (report.queueFullBefore) {
            // The same, for a loss nobody can count.
            queueLoss.report(t);
            if (json) inputs_jsonl::appendMayHaveLostLine(text, t, *number, report.wall);
            else if (!csv) text += "t=" + formatSeconds(t) + " lost=?\n";
        }
        const card::Inputs& inputs = report.inputs;
#ifdef QUENDRIX_WITH_SR
        if (srPath) {
            // A .sr file places reports by the microsecond; the command's clock gives seconds.
            const auto tUs = static_cast<int64_t>(std::llround(t * 1e6));
            // At 1 kHz the file holds so many samples, and no more.
            if (!kept.empty() && (tUs - kept.front().tUs) / 1000 >= static_cast<int64_t>(inputs_sr::kMaxSamples) - 1) {
                // The difference above is cut to whole milliseconds while the file places a report
                // at the nearest one. A span just under kMaxSamples - 1 ms can therefore still
                // round up by one step, which fills the last sample.
                command.fail("card " + std::to_string(*number),
                             "a .sr file holds at most " + std::to_string(inputs_sr::kMaxSamples) +
                                 " samples (2 h 46 min): the read stopped at t=" + formatSeconds(t));
                // Leaves the loop instead of returning, so that finish writes what has been kept;
                // the exit code is that of a completed read.
                break;
            }
            kept.push_back(inputs_sr::TimedInputs{tUs, inputs});
            // Counted here because continue skips the counter at the end of the loop; without it
            // --count would have no effect with --sr.
            ++reports;
            continue;
        }
#endif
        if (csv) {
            // Both times go into the row as microseconds: t from the command's start and wall from
            // the report.
            inputs_csv::appendRow(text, inputs_csv::rowMicroseconds(t), *number, inputs,
                                  inputs_csv::rowMicroseconds(report.wall), profile);
        } else if (json) {
            inputs_jsonl::appendReportLine(text, t, *number, inputs, report.wall, profile);
        } else {
            std::ostringstream line;
            line << "t=" << formatSeconds(t) << " an=";
            // int{} makes a number of the value; a byte put into the stream as it is would come
            // out as a character, 65 as A.
            for (int i = 0; i < 8; ++i) line << (i ? "," : "") << int{inputs.analog[i]};
            line << " in=";
            // Goes from bit 0 up, so IN1 stands on the left, the reverse of the usual way to write
            // a binary number: 0x201 reads 1000000001 and 0x00F reads 1111000000.
            for (int i = 0; i < 10; ++i) line << ((inputs.digital >> i) & 1);
            for (const auto& value : profile.values(inputs)) line << " " << namedValue(*value.channel, value.text);
            line << "\n";
            text += line.str();
        }
        if (!command.emit(text)) return outputFailed();
        ++reports;
    }
    // Reached by the count, the time, Ctrl+C and a full .sr file, which end the read without an
    // error.
    return finish(kExitDone);
}

// The card's output lease for as long as a command writes, or the exit code
// of the refusal. Null claim without an error where the system keeps none.
int claimOutputs(Command& command, const CardSession& session, const std::string& program,
                 std::unique_ptr<OutputClaim>& claim)
{
    // The command goes on with claim still null, so a caller has to test claim or know that
    // env_.outputs is set before using it.
    if (!command.env_.outputs) return kExitDone;
    const std::string subject = "card " + std::to_string(session.card().number);
    OutputClaims::Result result;
    std::optional<LeaseHolder> holder;
    std::string error;
    claim = command.env_.outputs->claim(session.card(), program, std::nullopt, result, holder, error);
    switch (result) {
    case OutputClaims::Result::Claimed: return kExitDone;
    case OutputClaims::Result::Held:
        // holder can be empty although the lease is held; the message then speaks of "another
        // program".
        command.fail(subject, "its outputs are in use by " + (holder ? DescribeHolder(*holder) : "another program") +
                                  "; nothing sent");
        return kExitBusy;
    case OutputClaims::Result::NoAccess:
        command.fail(subject, "no read/write access to " + session.card().info.path + command.accessHintSuffix());
        return kExitNoAccess;
    // Reported with the exit code of an absent card, as in Command::open.
    case OutputClaims::Result::Gone:
        command.fail(subject, "the card went away; nothing sent");
        return kExitNoSuchCard;
    case OutputClaims::Result::Failed: break;
    }
    // The command stops here rather than write without a lease, and the message passes on the
    // error text that claim filled in.
    command.fail(subject, "its output lease cannot be taken (" + error + "); nothing sent");
    return kExitWriteFailed;
}

// What a write command sends: the reset report (reset), or the outputs given
// on top of the reset image (send) or of the outputs last sent (set).
struct OutputsToWrite {
    // Picks the outputs to start from. With ResetReport, the default, given is ignored and
    // session->reset() is sent, so runReset can pass an empty OutputsToWrite{}.
    enum class From { ResetReport, ResetImage, LastSent } from = From::ResetReport;
    // Filled by givenOutputs with raw counts that have passed the range and limit checks, one
    // entry at most for an output.
    std::vector<profile::RawOutput> given;
};

// send, set and reset: one output report, built by the card session from the
// card's format as the panel builds it, written while the lease is held.
int writeOutputs(Command& command, uint16_t number, const OutputsToWrite& what)
{
    std::unique_ptr<CardSession> session;
    if (const int code = command.open(number, CardUse::Write, session); code != kExitDone) return code;
    // Declared at function level because the lease has to last beyond the write, until claim->sent
    // below has recorded it.
    std::unique_ptr<OutputClaim> claim;
    if (const int code = claimOutputs(command, *session, "quendrixctl " + command.name_, claim); code != kExitDone)
        return code;

    const std::string subject = "card " + std::to_string(number);
    using From = OutputsToWrite::From;
    CardOutputs outputs;
    if (what.from == From::LastSent) {
        // claim can be used without a test because runSet refuses a system without env.outputs;
        // another caller of LastSent needs the same check. The record is asked about first:
        // starting from one that is out of reach could change outputs the user did not name.
        if (const auto problem = claim->recordProblem(); !problem.empty()) {
            command.fail(subject, "the outputs last sent cannot be known (" + problem + "); nothing sent");
            return kExitWriteFailed;
        }
        outputs = claim->startingPoint();
    }
    if (what.from != From::ResetReport) {
        // Packing the outputs into an image lets setRaw overwrite a Ser value, a motor or a single
        // bit by its id. OutputsIn then reads the result back. With ser1 recorded as 100 and
        // motor1=5 given, both are in the report; for send the start is a default CardOutputs.
        card::OutputImage image = OutputImageFor(outputs);
        for (const auto& output : what.given) profile::setRaw(image, output);
        outputs = OutputsIn(image);
    }
    switch (what.from != From::ResetReport ? session->send(outputs) : session->reset()) {
    case CardSession::WriteResult::Written:
        // Recorded after a successful write alone, so that a failed one does not become the
        // starting point of the next set. For reset, outputs is still the default CardOutputs,
        // which stands for the reset values.
        if (claim) claim->sent(outputs);
        return kExitDone;
    case CardSession::WriteResult::NoOutputReport:
        command.fail(subject, "the card has no output report; nothing sent");
        return kExitWriteFailed;
    case CardSession::WriteResult::NotTaken:
        // The timeout is cut to whole seconds for the message.
        command.fail(subject, "the card did not take the report within " + std::to_string(kHidWriteTimeoutMs / 1000) +
                                  " s");
        return kExitWriteFailed;
    // These three share the general message after the switch, which names the path.
    case CardSession::WriteResult::Failed:
    case CardSession::WriteResult::Closed:
    case CardSession::WriteResult::ReadOnly:
        break;
    }
    command.fail(subject, "the write to " + session->card().info.path + " failed");
    return kExitWriteFailed;
}

// A value of a NAME=VALUE word: a decimal number in the channel's unit
// ("40", "-2.5", "1e3"), or for a digital output on/off, true/false, 1/0.
std::optional<double> wordValue(const profile::Channel& channel, const std::string& text)
{
    // The words are matched exactly and in small letters: ON or 2 gives no value, and the caller
    // prints the message. The result is a number so that toRaw can take a switch like the other
    // channels.
    if (channel.id.kind == profile::ChannelKind::DigitalOutput) {
        if (text == "on" || text == "true" || text == "1") return 1.0;
        if (text == "off" || text == "false" || text == "0") return 0.0;
        return std::nullopt;
    }
    // from_chars takes a minus sign but no plus.
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        // Without this, "+-5" would pass as -5, since from_chars takes the minus that is left.
        if (digits.starts_with('-')) return std::nullopt;
    }
    // Covers "valve=" with nothing after it and a lone plus sign.
    if (digits.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end test refuses leftovers, as in "40%", and isfinite refuses inf and nan, which
    // from_chars reads without an error.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The outputs that send and set give, each converted and checked before any
// card is looked for: the raw options (--ser1..--ser4, --motor1..--motor4,
// --dout, raw counts as always) and the NAME=VALUE words (in the unit of the
// profile's channel; raw counts for a channel it leaves out). Each output is
// given once: --dout gives all eight digital outputs. A raw count whose value
// lies beyond the profile's limits is refused as a value in the unit is.
bool givenOutputs(Command& command, const ParsedArgs& parsed, const std::string& subject,
                  const std::vector<std::string>& words, std::vector<profile::RawOutput>& given)
{
    using profile::ChannelKind;
    const profile::Profile& profile = command.profile_;
    constexpr const char* kNothingSent = "; nothing sent";
    // Runs parallel to given: index i means the same output in both. That holds because add
    // appends to the two together and given comes in empty, as runSend and runSet pass it.
    std::vector<std::string> how; // how each output of given was given, for the message of one given twice
    const auto add = [&](const profile::RawOutput& output, const std::string& way) {
        for (size_t i = 0; i < given.size(); ++i) {
            // Duplicates are found by id, not by spelling: valve=40 clashes with --ser1 100 when
            // valve is the profile's name for Ser-1.
            if (given[i].id == output.id) {
                command.usage(profile.channel(output.id).description() + " is given twice: " + how[i] + " and " + way);
                return false;
            }
        }
        given.push_back(output);
        how.push_back(way);
        return true;
    };
    // A raw option's count, against the limits of the value it stands for.
    const auto raw = [&](ChannelKind kind, int number, int64_t high) {
        // The option's name is built from the channel id, giving --ser1 or --motor4, so the
        // entries in outputOptions have to match what channelIdText returns.
        const std::string option = "--" + profile::channelIdText({kind, number});
        const auto it = parsed.values.find(option);
        // An option that was not given adds nothing and is no error; false is kept for a refusal.
        if (it == parsed.values.end()) return true;
        const auto count = command.number(subject, option, it->second, 0, high, kNothingSent);
        if (!count) return false;
        const profile::Channel& channel = profile.channel({kind, number});
        // The value is worked out from the count here, the reverse of a NAME=VALUE word, where
        // toRaw goes from the value to the count.
        const profile::RawOutput output{channel.id, static_cast<unsigned>(*count), channel.value(*count)};
        if (channel.limits) {
            // Puts the count's value through the check a NAME=VALUE word gets: toRaw throws
            // OutputRefused beyond the limits, which leaves inside false. A value that comes back
            // as a different count is treated as outside too.
            bool inside = false;
            try {
                inside = channel.toRaw(output.value).raw == output.raw;
            } catch (const profile::OutputRefused&) {
            }
            if (!inside) {
                const std::string unit = channel.unit.empty() ? "" : " " + channel.unit;
                command.fail(channel.description(),
                             option + " " + it->second + " stands for " + channel.display(output.value) + unit +
                                 ", outside the limits " + profile::numberText(channel.limits->low) + " to " +
                                 profile::numberText(channel.limits->high) + unit + kNothingSent);
                return false;
            }
        }
        return add(output, option + " " + it->second);
    };
    // The raw options are checked in a fixed order, Ser, motors, then --dout, and the words after
    // them. With two wrong values, the one reported follows this order and not the order typed.
    for (int ser = 1; ser <= card::kSerChannels; ++ser)
        if (!raw(ChannelKind::Ser, ser, card::kSerMax)) return false;
    for (int motor = 1; motor <= card::kMotors; ++motor)
        if (!raw(ChannelKind::Motor, motor, 255)) return false;
    if (auto it = parsed.values.find("--dout"); it != parsed.values.end()) {
        const auto bits = command.number(subject, it->first, it->second, 0, 255, kNothingSent);
        if (!bits) return false;
        // Bit 0 is O1: --dout 5 switches O1 and O3 on and the others off. The bits are added one
        // by one, zeros included, so that set can switch outputs off and a pump=on beside --dout
        // is found as a duplicate.
        for (int bit = 1; bit <= card::kDigitalOutputs; ++bit) {
            const unsigned on = (static_cast<unsigned>(*bits) >> (bit - 1)) & 1u;
            if (!add({{ChannelKind::DigitalOutput, bit}, on, static_cast<double>(on)}, "--dout " + it->second))
                return false;
        }
    }
    for (const auto& word : words) {
        const auto eq = word.find('=');
        // The first = divides the word, so a further one ends up in the value and fails there. A
        // position of 0 is a word such as "=40", which has no name.
        if (eq == std::string::npos || eq == 0) {
            command.usage("unexpected argument " + word + ": outputs are given as NAME=VALUE (ser1=512)");
            return false;
        }
        const std::string name = word.substr(0, eq);
        const std::string text = word.substr(eq + 1);
        const profile::Channel* channel = profile.find(name);
        if (!channel) {
            command.usage(word + ": " + name + " is neither the name nor the id of an output");
            return false;
        }
        // An input is known to the profile, so it gets this message and not the one for an unknown
        // name.
        if (!profile::isOutput(channel->id.kind)) {
            command.usage(word + ": " + channel->description() + " is an input");
            return false;
        }
        const auto value = wordValue(*channel, text);
        if (!value) {
            const bool digital = channel->id.kind == ChannelKind::DigitalOutput;
            // Uses fail and not usage, because the command line has the right form and just the
            // value is wrong; the exit code is kExitUsage all the same.
            command.fail(channel->description(), "'" + text + "' is not " +
                                                     (digital ? "on or off (on, off, true, false, 1, 0)" : "a number") +
                                                     kNothingSent);
            return false;
        }
        try {
            // toRaw rounds to the nearest raw step and throws when the value is beyond the limits
            // or the raw range. With 0..1023 standing for 0..100 %, 40 is 409.2 and becomes 409.
            // The text of the exception is completed with "; nothing sent".
            if (!add(channel->toRaw(*value), word)) return false;
        } catch (const profile::OutputRefused& refused) {
            command.say(refused.what() + std::string(kNothingSent));
            return false;
        }
    }
    return true;
}

// Shared by send and set, so both take the same options. A channel that givenOutputs looks up
// needs its option here as well, or parse refuses it as unknown.
const std::set<std::string>& outputOptions()
{
    static const std::set<std::string> options{"--ser1",   "--ser2",   "--ser3",   "--ser4", "--motor1",
                                               "--motor2", "--motor3", "--motor4", "--dout"};
    return options;
}

// The arguments, the profile's card and the values are checked in that order, and the card is
// opened last, in writeOutputs. With no output given the report still goes out: "send 3" alone
// sends the reset values, where "set 3" is refused.
int runSend(const std::vector<std::string>& args, CtlEnvironment& env, const profile::Profile& profile)
{
    Command command(env, "send", profile);
    ParsedArgs parsed;
    if (!command.parse(args, outputOptions(), {}, parsed)) return kExitUsage;
    if (int code; command.helpOrVersion(parsed, kSendHelp, code)) return code;
    std::vector<std::string> words;
    const auto number = command.cardArgument(parsed, &words);
    if (!number || !command.sameCard(*number)) return kExitUsage;

    // Every value not given takes its reset value.
    OutputsToWrite what{OutputsToWrite::From::ResetImage, {}};
    if (!givenOutputs(command, parsed, "card " + std::to_string(*number), words, what.given)) return kExitUsage;
    return writeOutputs(command, *number, what);
}

// Needs at least one output, and a system that keeps the record of what was sent, because the
// outputs not named come from it. The command line, the profile's card, the values and the record
// are checked in turn, and a failure ends in kExitUsage before the card is opened.
int runSet(const std::vector<std::string>& args, CtlEnvironment& env, const profile::Profile& profile)
{
    Command command(env, "set", profile);
    ParsedArgs parsed;
    if (!command.parse(args, outputOptions(), {}, parsed)) return kExitUsage;
    if (int code; command.helpOrVersion(parsed, kSetHelp, code)) return code;
    std::vector<std::string> words;
    const auto number = command.cardArgument(parsed, &words);
    if (!number) return kExitUsage;
    if (parsed.values.empty() && words.empty()) {
        // NAME=VALUE is added to the hint when a profile was loaded; without one, file() is empty.
        command.usage("which outputs? give at least one of --ser1..--ser4, --motor1..--motor4, --dout" +
                      std::string(profile.file().empty() ? "" : " or NAME=VALUE"));
        return kExitUsage;
    }
    if (!command.sameCard(*number)) return kExitUsage;
    OutputsToWrite what{OutputsToWrite::From::LastSent, {}};
    if (!givenOutputs(command, parsed, "card " + std::to_string(*number), words, what.given)) return kExitUsage;
    // writeOutputs relies on this check: for LastSent it reads the record through the claim, which
    // stays null without env.outputs.
    if (!env.outputs) {
        command.fail("card " + std::to_string(*number),
                     "set needs the record of the outputs last sent, which this system does not keep (use send); "
                     "nothing sent");
        return kExitUsage;
    }
    return writeOutputs(command, *number, what);
}

// Takes Unix milliseconds. Since the text comes from DescribeHolder, the time of the outputs and
// the time of the lease look alike in status.
std::string formatLocalTime(long long unixMs)
{
    LeaseHolder at;
    at.pid = 0;
    at.sinceUnixMs = unixMs;
    // DescribeHolder's time, without its holder: "a program (pid 0) since T".
    const std::string text = DescribeHolder(at);
    const auto since = text.find(" since ");
    // 7 is the length of " since ". When that word is missing the result is empty, and runStatus
    // leaves out the "at" part.
    return since == std::string::npos ? std::string() : text.substr(since + 7);
}

// The profile's named outputs with the values that the raw counts of these
// outputs stand for, in the order ser1..4, motor1..4, o1..8.
struct NamedOutput {
    // Points into the profile, which must outlive this record.
    const profile::Channel* channel;
    unsigned raw;
};
// Inputs and channels without a name are skipped. A profile that names no output gives an empty
// list, and status then shows no values.
std::vector<NamedOutput> namedOutputs(const profile::Profile& profile, const CardOutputs& outputs)
{
    // Packed into an image because rawOf takes a channel's count from there by its id, for Ser
    // values, motors and single bits alike.
    const card::OutputImage image = OutputImageFor(outputs);
    std::vector<NamedOutput> named;
    for (const auto& channel : profile.channels())
        if (profile::isOutput(channel.id.kind) && !channel.name.empty())
            named.push_back({&channel, profile::rawOf(image, channel.id)});
    return named;
}

// Asks the listing, the lease holder and the record, without opening a session or claiming the
// outputs, so it can be used while another program holds them. The whole text is collected first
// and written by one emit.
int runStatus(const std::vector<std::string>& args, CtlEnvironment& env, const profile::Profile& profile)
{
    Command command(env, "status", profile);
    ParsedArgs parsed;
    if (!command.parse(args, {}, {"--json"}, parsed)) return kExitUsage;
    if (int code; command.helpOrVersion(parsed, kStatusHelp, code)) return code;
    const auto number = command.cardArgument(parsed);
    if (!number) return kExitUsage;
    const bool json = parsed.flags.count("--json") > 0;
    const std::string subject = "card " + std::to_string(*number);
    // With neither leases nor records there is nothing to tell, so this stops before the card is
    // looked for.
    if (!env.outputs) {
        command.fail(subject, "this system keeps no output leases or records of the outputs last sent");
        return kExitUsage;
    }
    command.warnOfOtherCard(*number);
    const auto card = FirstCardNumbered(CardsAmong(env.bus.listDevices()), *number);
    if (!card) {
        command.fail(subject, "no such card attached (quendrixctl list shows the cards)");
        return kExitNoSuchCard;
    }
    // The two answers are independent: a card can be free and have a record, or be held and not
    // yet written.
    const auto holder = env.outputs->holder(*card);
    const auto sent = env.outputs->lastSent(*card);
    const auto named = sent ? namedOutputs(profile, sent->outputs) : std::vector<NamedOutput>{};
    const auto isDigital = [](const NamedOutput& n) {
        return n.channel->id.kind == profile::ChannelKind::DigitalOutput;
    };

    std::ostringstream text;
    if (json) {
        using Json = nlohmann::ordered_json;
        // lease and outputs start as null and are replaced when known, so both keys are present in
        // either case.
        Json status{{"card", card->number}, {"path", card->info.path}, {"lease", nullptr}, {"outputs", nullptr}};
        if (holder)
            status["lease"] = Json{{"program", holder->program},
                                   {"pid", holder->pid},
                                   {"since_ms", holder->sinceUnixMs},
                                   {"ended", holder->ended}};
        if (sent) {
            const auto& o = sent->outputs;
            Json outputs{{"ser", o.ser}, {"motor", o.motor}, {"dout", o.dout}};
            if (!named.empty()) {
                // Each value as it is shown (its decimals), as a JSON number.
                Json values = Json::object();
                for (const auto& n : named) {
                    if (isDigital(n)) {
                        // A switch becomes JSON true or false, while the other kinds become
                        // numbers.
                        values[n.channel->name] = n.raw != 0;
                        continue;
                    }
                    // The value goes through its displayed text and back, so the JSON number has
                    // the decimals of the plain form: raw 409 of 1023 on a 0..100 scale gives
                    // 39.98 and not 39.9804 and more digits.
                    const std::string shown = n.channel->display(n.channel->value(n.raw));
                    double value = 0;
                    std::from_chars(shown.data(), shown.data() + shown.size(), value);
                    values[n.channel->name] = value;
                }
                // Stands before by, pid and at_ms because ordered_json writes keys in the order
                // they were inserted.
                outputs["values"] = std::move(values);
            }
            outputs["by"] = sent->by;
            outputs["pid"] = sent->pid;
            outputs["at_ms"] = sent->atUnixMs;
            status["outputs"] = std::move(outputs);
        }
        // A program name that is no UTF-8 is still told, not refused.
        text << status.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
        text << "card " << card->number << "  " << card->info.path << "\n";
        text << "lease   " << (holder ? DescribeHolder(*holder) : "free") << "\n";
        if (sent) {
            const auto& o = sent->outputs;
            // O1 is the lowest bit, so 0x05 means O1 and O3 on. The text takes five bytes with its
            // terminator.
            char dout[8];
            std::snprintf(dout, sizeof dout, "0x%02X", o.dout);
            text << "outputs";
            for (size_t i = 0; i < 4; ++i) text << " ser" << i + 1 << " " << o.ser[i];
            for (size_t i = 0; i < 4; ++i) text << " motor" << i + 1 << " " << int{o.motor[i]};
            text << " dout " << dout << "\n";
            if (!named.empty()) {
                text << "values ";
                for (const auto& n : named)
                    text << " "
                         << namedValue(*n.channel, isDigital(n) ? (n.raw ? "on" : "off")
                                                                : n.channel->display(n.channel->value(n.raw)));
                text << "\n";
            }
            // A record may have no program name; the line then says "a program" and still gives
            // the pid.
            text << "        sent by " << (sent->by.empty() ? "a program" : sent->by) << " (pid " << sent->pid << ")";
            if (const auto at = formatLocalTime(sent->atUnixMs); !at.empty()) text << " at " << at;
            text << "\n";
        } else {
            text << "outputs unknown (no tool of ours has written the card since it was plugged in)\n";
        }
    }
    return command.emit(text.str()) ? kExitDone : kExitOutputFailed;
}

// Takes the card number alone. The profile matters here for the card it is for; its channels are
// not used.
int runReset(const std::vector<std::string>& args, CtlEnvironment& env, const profile::Profile& profile)
{
    Command command(env, "reset", profile);
    ParsedArgs parsed;
    if (!command.parse(args, {}, {}, parsed)) return kExitUsage;
    if (int code; command.helpOrVersion(parsed, kResetHelp, code)) return code;
    const auto number = command.cardArgument(parsed);
    if (!number || !command.sameCard(*number)) return kExitUsage;

    // The panel's reset of a card it has just found: Ser values, motor
    // bytes and digital outputs 0.
    return writeOutputs(command, *number, OutputsToWrite{});
}

// Takes no profile, as the events carry no channel values. RunQuendrixctl loads a given file
// before it gets here, though, so a refused profile ends watch as well.
int runWatch(const std::vector<std::string>& args, CtlEnvironment& env)
{
    Command command(env, "watch");
    ParsedArgs parsed;
    if (!command.parse(args, {}, {"--json"}, parsed)) return kExitUsage;
    if (int code; command.helpOrVersion(parsed, kWatchHelp, code)) return code;
    if (!command.noPositionals(parsed)) return kExitUsage;
    const bool json = parsed.flags.count("--json") > 0;

    // Returns false when stdout failed, after emit has printed the message. The event's word goes
    // into the JSON line as it is and also picks the plain form, so changing it below changes
    // both.
    const auto print = [&](const char* event, const ListedCard& card) {
        std::ostringstream line;
        if (json) {
            line << "{\"event\":\"" << event << "\",\"card\":" << card.number << ",\"product\":"
                 << card.info.productId << ",\"path\":" << jsonString(card.info.path) << "}\n";
        } else if (std::string_view(event) == "added") {
            line << "added card " << card.number << " product " << hex4(card.info.productId) << "\n";
        } else {
            line << "removed card " << card.number << "\n";
        }
        return command.emit(line.str());
    };

    // Watch first, then list, so that a card arriving in between is seen.
    const auto source = CardSourceOn(env.bus);
    // source has to stay alive as long as watch may use it, hence the named variable declared
    // before it.
    CardWatch watch(*source);
    // The outer loop comes round when a wait of one slice brought no event; the stop flag and the
    // reader of stdout are checked there.
    while (!env.interrupted()) {
        if (command.outputGone()) return kExitOutputFailed;
        // Every event already seen is printed before the next wait.
        while (const auto event = watch.next(kSliceMs)) {
            if (!print(event->added ? "added" : "removed", event->card)) return kExitOutputFailed;
            // Checked after each event as well, because a steady run of events could keep the
            // inner loop going.
            if (env.interrupted()) return kExitDone;
        }
    }
    return kExitDone;
}

} // namespace

// Works in three stages: the --profile options in front, the file, then the command by its name.
// args is a copy from which the profile part is erased, so that args[0] is the command, as the run
// functions expect.
int RunQuendrixctl(const std::vector<std::string>& given, CtlEnvironment& env)
{
    // --profile FILE (or --profile=FILE) stands before the command; the file
    // is read once, before anything else is done.
    std::vector<std::string> args = given;
    std::optional<std::string> profileFile;
    // A loop and not an if, so that a second --profile is met here and refused instead of being
    // taken for a command.
    while (!args.empty() && (args[0] == "--profile" || args[0].starts_with("--profile="))) {
        std::string file;
        // The number of arguments to erase: 1 for --profile=FILE and 2 for --profile FILE. A lone
        // --profile at the end gives 1 and an empty file name, which is refused below.
        size_t taken = 1;
        if (args[0] == "--profile") {
            if (args.size() > 1) file = args[1];
            taken = std::min<size_t>(2, args.size());
        } else {
            file = args[0].substr(std::string("--profile=").size());
        }
        std::string problem;
        // Tested before the empty name, so a second --profile is reported as such even when its
        // file is missing too.
        if (profileFile) problem = "--profile given twice";
        else if (file.empty()) problem = "--profile needs a file";
        if (!problem.empty()) {
            env.err << "quendrixctl: " << problem << " (see quendrixctl --help)\n";
            env.err.flush();
            return kExitUsage;
        }
        profileFile = file;
        args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    // Lives until the command has returned, which the commands need because Command keeps a
    // reference to it.
    profile::Profile profile;
    if (profileFile) {
        // The file is loaded before the command's name is looked at, so a refused profile ends the
        // program even in front of --help.
        try {
            profile = profile::Profile::load(*profileFile);
        } catch (const profile::ProfileError& refused) {
            env.err << "quendrixctl: " << refused.what() << "\n";
            env.err.flush();
            return kExitUsage;
        }
    }

    // Reached by an empty command line and by --profile FILE with nothing after it.
    if (args.empty()) {
        env.err << "quendrixctl: a command is needed: list, read, send, set, reset, status or watch (see quendrixctl --help)\n";
        env.err.flush();
        return kExitUsage;
    }
    // Refers into args, which is not changed from here on.
    const std::string& name = args[0];
    if (name == "--help" || name == "-h" || name == "help") {
        // A Command is made here for its emit, which flushes and reports a failed write.
        Command command(env, "help");
        return command.emit(kMainHelp) ? kExitDone : kExitOutputFailed;
    }
    if (name == "--version") {
        Command command(env, "version");
        return command.emit("quendrixctl " + env.version + "\n") ? kExitDone : kExitOutputFailed;
    }
    if (name == "list") return runList(args, env, profile);
    if (name == "read") return runRead(args, env, profile);
    if (name == "send") return runSend(args, env, profile);
    if (name == "set") return runSet(args, env, profile);
    if (name == "reset") return runReset(args, env, profile);
    if (name == "status") return runStatus(args, env, profile);
    if (name == "watch") return runWatch(args, env);
    // Names are matched exactly, so List ends here, and so does an option such as --json put in
    // front of the command.
    env.err << "quendrixctl: unknown command " << name << " (see quendrixctl --help)\n";
    env.err.flush();
    return kExitUsage;
}
