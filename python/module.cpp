// quendrix._core: the Python binding of the card session (session/). The package's
// __init__.py re-exports it; its errors come from quendrix._errors.
//
// Every blocking wait (read, latest, wait_until, record, record_many, watch) runs without the interpreter lock, in
// slices of at most kSliceMs, and looks at Python's signals between slices,
// so that Ctrl+C ends it with KeyboardInterrupt within one slice.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cxxabi.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quendrix_version.h"
#include "recordings/inputs_csv.h"
#include "recordings/inputs_jsonl.h"

#include "session/card_session.h"
#include "session/output_lease.h"
#include "session/system_card_source.h"
#include "session/system_output_claims.h"
#include "card/inputs.h"
#include "card/output_image.h"
#include "profile/profile.h"

namespace py = pybind11;

namespace {

// The upper bound for one wait without the interpreter lock. The loops cut a slice short at a
// nearer deadline, so a timeout of 10 ms is not stretched to 50.
constexpr int kSliceMs = 50;
// A block of reports is taken from the ring this often: one wake-up for
// about forty reports at 1,000 a second, instead of one for each (the ring
// holds minutes; only the end of a block waits for the next look).
constexpr auto kBlockPoll = std::chrono::milliseconds(40);
// A span of time is complete when a report stamped after it waits, or this
// long after its end when the card has sent nothing since (a report is in
// the ring microseconds after its stamp).
constexpr double kSpanGraceSeconds = 0.02;

using Clock = std::chrono::steady_clock;

// Seconds on the clock of the report stamps, so a moment taken here can be compared directly with
// a report's t, as latest and BlockOfReports do.
double steadySeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}


const char* const kAccessHint =
    "install the udev rule 70-brevanta.rules (see \"Using cards as a normal user\" in the README)";

// --- errors --------------------------------------------------------------------

[[noreturn]] void raise(const char* errorName, const std::string& message)
{
    // The class is looked up by name when the error happens, so errorName must exist in
    // quendrix._errors. This needs the interpreter lock, which is why work done inside withoutLock
    // hands back a result and the error is raised after it.
    const py::object type = py::module_::import("quendrix._errors").attr(errorName);
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raiseBuiltin(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Takes the interpreter lock back after a wait without it. A daemon thread
// that does so while the interpreter finalizes is ended there by
// pthread_exit, which unwinds its stack. That unwinding must reach neither a
// destructor (std::terminate: Python aborts at exit) nor pybind11's frames,
// whose objects it would release without the lock (a fatal error). So such
// a thread stops here for good, holding nothing, and the process ends around
// it; newer Pythons park such threads themselves.
void takeLockBack(PyThreadState* state)
{
#ifdef __GLIBCXX__
    // The forced unwind shows up in C++ as this exception, and leaving the handler without
    // rethrowing it would end the process. pause comes back after a signal handler has run, so the
    // loop around it keeps the thread inside the handler.
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        for (;;) ::pause();
    }
#else
    PyEval_RestoreThread(state);
#endif
}

// Runs work without the interpreter lock (not with py::gil_scoped_release,
// whose destructor takes the lock back).
template <typename Work>
auto withoutLock(Work&& work)
{
    // The work must not touch Python objects, and it must return a value, since the result is kept
    // in a variable; callers with nothing to give return true. If the work throws, the lock is
    // taken back before the exception goes on, because the frames above release Python references
    // while they unwind.
    PyThreadState* const state = PyEval_SaveThread();
    auto result = [&] {
        try {
            return work();
        } catch (...) {
            takeLockBack(state);
            throw;
        }
    }();
    takeLockBack(state);
    return result;
}

void checkSignals()
{
    // Runs the Python handlers of signals that have come in, which Python does in the main thread
    // only. For Ctrl+C the default handler raises KeyboardInterrupt, passed on here as a C++
    // exception. The interpreter lock must be held.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

std::string cardName(uint16_t number)
{
    return "card " + std::to_string(number);
}

// --- where the cards come from ---------------------------------------------------

std::shared_ptr<CardSource>& currentSource()
{
    // One source for the whole module, handed out by reference so that _use_source and
    // _use_system_bus can put another in its place.
    static std::shared_ptr<CardSource> source;
    return source;
}

std::shared_ptr<CardSource> source()
{
    auto& current = currentSource();
    // Made at first need, so that importing the module does not open the device bus. Callers hold
    // the interpreter lock while they ask.
    if (!current) current = SystemCardSource();
    return current;
}

// --- the output leases and the outputs last sent ----------------------------------

// The folder this module was loaded from, where the build puts the guard.
std::string moduleFolder()
{
    Dl_info info{};
    // dladdr finds the shared object that contains an address, here that of this function itself.
    // If it finds none the folder is empty, and a file name without a slash gives the current
    // folder.
    if (!dladdr(reinterpret_cast<void*>(&moduleFolder), &info) || !info.dli_fname) return {};
    const std::string file = info.dli_fname;
    const auto slash = file.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// Null while the module's tests point it at a simulated bus without a place
// for leases: cards are then written without one.
std::unique_ptr<OutputClaims>& currentClaims()
{
    static std::unique_ptr<OutputClaims> claims;
    // A flag of its own, because null is a meaningful state here: after _use_source has emptied
    // the pointer, a test of the pointer alone would bring the system's claims back at the next
    // call.
    static bool made = false;
    if (!made) {
        made = true;
        claims = SystemOutputClaims(OutputsPlace{kStateBase, {}, FindGuardProgram(moduleFolder())});
    }
    return claims;
}

// --- values given to send --------------------------------------------------------

// An int (or anything with __index__, but not a bool) in low..high.
// consequence ends the message (what did not happen).
int64_t checkedValue(const char* name, const py::handle& value, int64_t low, int64_t high,
                     const std::string& consequence = "; nothing sent")
{
    // A bool is an int in Python, so it is refused first; True would otherwise pass as 1.
    // PyIndex_Check lets numpy's integers in and keeps floats out, even 3.0.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        raiseBuiltin(PyExc_TypeError, std::string(name) + " must be an int, not " +
                                          std::string(py::str(py::type::handle_of(value).attr("__name__"))) +
                                          consequence);
    // PyNumber_Index returns a new reference, which reinterpret_steal takes over. Null means that
    // the object's own __index__ raised, and that error goes to the caller as it is.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    // An int too large for 64 bits sets overflow instead of raising, so 10**30 for a Ser gets the
    // same range message as 1024 does. The callers' casts to narrower types rely on this check
    // having kept the value within low..high.
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || v < low || v > high)
        raiseBuiltin(PyExc_ValueError, std::string(name) + "=" + std::string(py::repr(number)) + " is out of range " +
                                           std::to_string(low) + ".." + std::to_string(high) + consequence);
    return v;
}

// --- bench profiles -------------------------------------------------------------------

// A profile as the module holds it: shared by the Python Profile, the cards
// opened with it, their Inputs and Recordings; never changed once loaded.
using SharedProfile = std::shared_ptr<profile::Profile>;

std::string typeName(const py::handle& value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// Loads a profile file (a str, bytes or os.PathLike path); a refused file
// raises quendrix.ProfileError with its file, line and reason.
SharedProfile loadProfile(const py::handle& path)
{
    // os.fsencode takes str, bytes and path objects alike and gives the bytes the system uses for
    // the name, so a file name that is not valid UTF-8 comes through unchanged.
    const std::string file = py::bytes(py::module_::import("os").attr("fsencode")(path));
    try {
        return std::make_shared<profile::Profile>(profile::Profile::load(std::filesystem::path(file)));
    } catch (const profile::ProfileError& refused) {
        const py::object type = py::module_::import("quendrix._errors").attr("ProfileError");
        // The Python class is called with the message and its three parts, and PyErr_SetObject
        // then raises that very instance, so the parts travel with it.
        const py::object error = type(refused.what(), refused.file(), refused.line(), refused.reason());
        PyErr_SetObject(type.ptr(), error.ptr());
        throw py::error_already_set();
    }
}

// profile= as open() and record_many() take it: None, a quendrix.Profile or
// the path of a file.
SharedProfile profileFrom(const py::object& given)
{
    // Null means no profile throughout the module. A Profile object is shared and not copied,
    // while a path is read from the file again at each call.
    if (given.is_none()) return nullptr;
    if (py::isinstance<profile::Profile>(given)) return given.cast<SharedProfile>();
    if (!py::isinstance<py::str>(given) && !py::isinstance<py::bytes>(given) && !py::hasattr(given, "__fspath__"))
        raiseBuiltin(PyExc_TypeError,
                     "profile must be a quendrix.Profile or the path of a profile file, not " + typeName(given));
    return loadProfile(given);
}

// The names an output may be given by, for the refusal of an unknown one.
std::string knownOutputs(const profile::Profile& profile)
{
    // Names come first, then the ids that work with any profile: with valve and pump named, the
    // text is "the outputs: valve, pump; ser1..ser4, ..." and without names it begins at the ids.
    std::string names;
    for (const auto& channel : profile.channels())
        if (profile::isOutput(channel.id.kind) && !channel.name.empty())
            names += (names.empty() ? "" : ", ") + channel.name;
    return "the outputs: " + (names.empty() ? std::string() : names + "; ") +
           "ser1..ser4, motor1..motor4, o1..o8, or dout";
}

// The outputs one call names through a profile: Ser and motors as set()
// takes them, and of the digital outputs the bits named (mask) and their
// states; every other output keeps its value.
struct NamedOutputs {
    std::optional<uint8_t> dout;          // the digital outputs' raw byte, as given
    std::vector<profile::RawOutput> given; // by name or id, converted

    // On top of from, through the output image (profile::setRaw), as
    // quendrixctl sets its outputs by name.
    CardOutputs appliedTo(const CardOutputs& from) const
    {
        // The raw byte goes in before the single outputs, so a bit given by name would win over
        // it; namedOutputs refuses the two together. Outputs that neither mentions come out as
        // they were in from.
        card::OutputImage image = OutputImageFor(from);
        if (dout) image.setDigitalOutputs(*dout);
        for (const auto& output : given) profile::setRaw(image, output);
        return OutputsIn(image);
    }
};

// A value in a channel's unit: a real number (an int, a float, anything with
// __float__ or __index__); a digital output also takes True and False.
double unitValue(const profile::Channel& channel, const py::handle& value, const std::string& consequence)
{
    // The bool test has to come before the number test: True is an int as well and would otherwise
    // set a Ser or a motor to 1.
    const bool digital = channel.id.kind == profile::ChannelKind::DigitalOutput;
    if (PyBool_Check(value.ptr())) {
        if (digital) return value.ptr() == Py_True ? 1.0 : 0.0;
        raiseBuiltin(PyExc_TypeError, channel.description() + " takes a number, not a bool" + consequence);
    }
    // Looks at the type's number slots instead of just trying the conversion, so that a str, for
    // example, is refused with the channel's description and the consequence in the message.
    PyNumberMethods* const number = Py_TYPE(value.ptr())->tp_as_number;
    if (!number || (!number->nb_float && !number->nb_index))
        raiseBuiltin(PyExc_TypeError, channel.description() + " takes " +
                                          (digital ? "True or False (or 1 or 0)" : "a number") + ", not " +
                                          typeName(value) + consequence);
    const double v = PyFloat_AsDouble(value.ptr());
    // -1.0 is a value like any other and also PyFloat_AsDouble's sign of failure; only a pending
    // Python error tells the two apart.
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Converts and checks every value of {name or id: value in its unit} (and
// dout: the digital outputs' raw byte) before anything is written. what
// names the call in refusals; a name that is no output raises unknownType.
NamedOutputs namedOutputs(const profile::Profile& profile, const py::dict& values, const std::string& what,
                          PyObject* unknownType, const std::string& consequence)
{
    // Collects everything in named and gives up at the first bad entry. The caller writes only
    // what is returned, so one refused value holds back the whole call.
    NamedOutputs named;
    // The ids met so far, each with the word used for it. One output can come in twice under
    // different keys, as in valve=40 beside ser1=512, which Python's own check for repeated
    // keywords does not see.
    std::vector<std::pair<profile::ChannelId, std::string>> seen;
    std::string firstBit;
    for (const auto& [key, value] : values) {
        // A key that is not a str is turned into its repr, so that the refusal can still show it.
        const std::string word = py::isinstance<py::str>(key) ? key.cast<std::string>() : std::string(py::repr(key));
        // Tested before the profile is asked, because dout is no channel. Reader::readName refuses
        // it as a channel's name, so the word cannot mean two things.
        if (word == "dout") {
            named.dout = static_cast<uint8_t>(checkedValue("dout", value, 0, 255, consequence));
            continue;
        }
        const profile::Channel* channel = profile.find(word);
        if (!channel)
            raiseBuiltin(unknownType, what + " got an unknown output '" + word + "' (" + knownOutputs(profile) + ")" +
                                          consequence);
        if (!profile::isOutput(channel->id.kind))
            raiseBuiltin(unknownType, what + " got '" + word + "', which is the input " +
                                          profile::channelIdText(channel->id) + ", not an output" + consequence);
        for (const auto& [id, as] : seen)
            if (id == channel->id)
                raiseBuiltin(PyExc_ValueError, what + " got " + channel->description() + " twice, as '" + as +
                                                   "' and as '" + word + "'" + consequence);
        seen.emplace_back(channel->id, word);
        profile::RawOutput raw;
        try {
            // unitValue looks at the Python type, then toRaw at the limits and the raw range.
            // raise turns the C++ refusal into the Python class, with the consequence added at its
            // end.
            raw = channel->toRaw(unitValue(*channel, value, consequence));
        } catch (const profile::OutputRefused& refused) {
            raise("OutputRefused", refused.what() + consequence);
        }
        // Remembers the first digital output given by its own name, for the clash with dout. The
        // test for that clash waits until after the loop, since dout may come before or after the
        // other.
        if (raw.id.kind == profile::ChannelKind::DigitalOutput && firstBit.empty()) firstBit = word;
        named.given.push_back(raw);
    }
    // dout is every digital output at once: beside one of them by name it
    // would say that bit twice.
    if (named.dout && !firstBit.empty())
        raiseBuiltin(PyExc_ValueError, what + " got dout, which sets every digital output O1..O8, and '" + firstBit +
                                           "', one of them: give either" + consequence);
    return named;
}

// --- the Python classes ------------------------------------------------------------

struct CardInfo {
    uint16_t number = 0;
    uint16_t product = 0;
    std::string path;
    bool access = false;
};

std::string describe(const CardInfo& info)
{
    // The path goes through Python's repr, which quotes and escapes it as a Python literal.
    return "CardInfo(number=" + std::to_string(info.number) + ", product=" + std::to_string(info.product) +
           ", path=" + std::string(py::repr(py::str(info.path))) + ", access=" + (info.access ? "True" : "False") + ")";
}

// Holds a copy of the report and a share of the profile, so it stays usable after the card is
// closed. The tuples and the dict are built anew at each access.
struct Inputs {
    InputReport values;
    SharedProfile profile; // null for a card opened without one
    py::tuple analog() const
    {
        py::tuple t(8);
        for (size_t i = 0; i < 8; ++i) t[i] = int{values.inputs.analog[i]};
        return t;
    }
    py::tuple digital() const
    {
        py::tuple t(10);
        // Bit 0 is IN1, so a word of 5, binary 101, gives 1, 0, 1 and then seven zeros.
        for (size_t i = 0; i < 10; ++i) t[i] = (values.inputs.digital >> i) & 1;
        return t;
    }
    int word() const { return values.inputs.digital; }
    // {name: value} of the profile's named inputs: an analog input's value
    // in its unit, a digital input its state's text.
    py::dict named() const
    {
        py::dict d;
        if (!profile) return d;
        // Profile::values leaves out unnamed inputs, so each key here is a real name, and the dict
        // keeps the channel order. The pointers in the values lead into profile, which this object
        // keeps alive.
        for (const auto& value : profile->values(values.inputs)) {
            if (value.channel->id.kind == profile::ChannelKind::AnalogInput)
                d[py::str(value.channel->name)] = py::float_(value.value);
            else
                d[py::str(value.channel->name)] = py::str(value.text);
        }
        return d;
    }
};

struct Event {
    std::string kind; // "added" or "removed"
    uint16_t number = 0;
    uint16_t product = 0;
    std::string path;
};

std::optional<int> timeoutMs(const py::object& timeout, const char* name = "timeout")
{
    // No value stands for a wait without limit, here and in deadlineOf.
    if (timeout.is_none()) return std::nullopt;
    // A real number (int, float, or anything with __float__ or __index__),
    // but not a bool.
    PyNumberMethods* const number = Py_TYPE(timeout.ptr())->tp_as_number;
    if (PyBool_Check(timeout.ptr()) || !number || (!number->nb_float && !number->nb_index))
        raiseBuiltin(PyExc_TypeError, std::string(name) + " must be a number of seconds, not " +
                                          std::string(py::str(py::type::handle_of(timeout).attr("__name__"))));
    const double seconds = PyFloat_AsDouble(timeout.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    // NaN needs a test of its own because NaN < 0 is false. Infinity passes and becomes no limit
    // in the next line.
    if (std::isnan(seconds) || seconds < 0) raiseBuiltin(PyExc_ValueError, std::string(name) + " must be 0 or more");
    if (seconds > std::numeric_limits<int>::max() / 1000.0) return std::nullopt;
    // Rounds up, so that 0.0004 s waits 1 ms and not 0. The line above keeps the product within an
    // int: beyond about 2,147,483 seconds, some 24 days, the wait has no limit.
    return static_cast<int>(std::ceil(seconds * 1000.0));
}

std::optional<Clock::time_point> deadlineOf(const py::object& timeout, const char* name = "timeout")
{
    // Fixes the end of the wait once, when the call begins, so that all the slices and retries
    // after it count toward the same time.
    const auto limit = timeoutMs(timeout, name);
    if (!limit) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(*limit);
}

// --- blocks of reports ---------------------------------------------------------------

// The reports of one card for one block, taken from its session's ring in
// pieces while the block fills. Used without the interpreter lock.
class BlockOfReports {
public:
    // count: at most so many reports. seconds (> 0, or NaN for none): the
    // reports stamped within that many seconds of the first one. from: only
    // reports stamped at or after it (older ones are dropped). until: a span
    // fixed in advance (NaN: none, or from the first report and seconds).
    BlockOfReports(CardSession& session, SharedProfile profile, size_t count, double seconds, double from,
                   double until)
        : session_(session), profile_(std::move(profile)), count_(count), seconds_(seconds), from_(from), end_(until),
          overrunsBefore_(session.overruns())
    {
        // Sets room aside so that the vector seldom has to grow while reports come in. Without a
        // count, seconds=10 gives 10 * 1100 + 16 = 11,016 places, a tenth more than 1,000 a second
        // needs; a span beyond 600 s starts with the room for 600 and grows from there.
        if (count_ != std::numeric_limits<size_t>::max()) reports_.reserve(count_);
        else if (!std::isnan(seconds_)) reports_.reserve(static_cast<size_t>(std::min(seconds_, 600.0) * 1100) + 16);
    }

    // Takes what waits for the block; true once it is complete.
    bool take()
    {
        // A complete block takes nothing more, so recordMany can go on calling it while other
        // cards' blocks still fill. What comes later stays with the session.
        if (complete_) return true;
        // A span counted from the first report has no end until that report is there. Reports
        // older than from_ are dropped one at a time until one fits or none is left. With a first
        // stamp of 12.5 and seconds 2, end_ becomes 14.5, and later calls skip this part.
        if (std::isnan(end_) && !std::isnan(seconds_)) {
            // The span starts at the first report: take that one alone.
            while (reports_.empty() && session_.takeAvailable(reports_, 1) == 1)
                if (reports_.back().t < from_) reports_.clear();
            if (reports_.empty()) return false;
            end_ = reports_.front().t + seconds_;
        }
        const size_t start = reports_.size();
        // Without a count, count_ is the largest size_t and room sets no real limit. The
        // subtraction cannot wrap below zero, because a block that has reached its count is
        // complete and returns at the top.
        const size_t room = count_ - reports_.size();
        // An end that is still NaN here means that there is no span at all, so only the count can
        // end the block.
        if (std::isnan(end_)) {
            session_.takeAvailable(reports_, room);
        } else {
            bool later = false;
            // Adds the waiting reports that belong to the span and tells through later whether one
            // beyond its end waits. Such a report is the proof that nothing more can come for this
            // block, since stamps only rise.
            session_.takeAvailableBefore(reports_, room, end_, later);
            // The clock is looked at only after the reports were taken. It ends the block of a
            // card that has fallen silent, which would otherwise wait for a later report that does
            // not come.
            if (later) complete_ = true;
            else if (steadySeconds() >= end_ + kSpanGraceSeconds) complete_ = true;
        }
        // Only what this call added can still be too old, so the search begins at start, and since
        // stamps rise, the first report at or after from_ marks the cut. Dropped reports do not
        // use up the count, which is compared afterwards. Minus infinity means that no age is too
        // old, and the search is skipped.
        if (from_ > -std::numeric_limits<double>::infinity()) {
            const auto kept = std::find_if(reports_.begin() + static_cast<std::ptrdiff_t>(start), reports_.end(),
                                           [&](const InputReport& r) { return r.t >= from_; });
            reports_.erase(reports_.begin() + static_cast<std::ptrdiff_t>(start), kept);
        }
        if (reports_.size() >= count_) complete_ = true;
        return complete_;
    }

    const std::vector<InputReport>& reports() const { return reports_; }
    // The session counts from its opening; the difference is what was lost since this block was
    // made. It is worked out when asked, so it goes on rising until the Recording is built.
    uint64_t overruns() const { return session_.overruns() - overrunsBefore_; }
    // The block's reports read just after the system's queue was full.
    uint64_t queueFulls() const
    {
        return static_cast<uint64_t>(std::count_if(reports_.begin(), reports_.end(),
                                                   [](const InputReport& r) { return r.queueFullBefore; }));
    }
    uint16_t card() const { return session_.card().number; }
    const SharedProfile& profile() const { return profile_; }

private:
    // A reference, so the session has to outlive the block.
    CardSession& session_;
    const SharedProfile profile_;
    const size_t count_;
    const double seconds_;
    const double from_;
    // The one bound that can change: NaN until the first report fixes it, or for good when there
    // is no span.
    double end_;
    const uint64_t overrunsBefore_;
    std::vector<InputReport> reports_;
    bool complete_ = false;
};

// The block as a quendrix.Recording: numpy arrays filled here, in one pass.
py::object recordingOf(const BlockOfReports& block)
{
    const auto& reports = block.reports();
    const auto n = static_cast<py::ssize_t>(reports.size());
    // The arrays are made at their final size and filled through plain pointers, which spares a
    // Python object for each number. This needs the interpreter lock, so it runs only after the
    // waits are over.
    py::array_t<double> t(n), wall(n);
    py::array_t<uint8_t> analog({n, py::ssize_t{8}});
    py::array_t<uint16_t> word(n);
    double* tp = t.mutable_data();
    double* wp = wall.mutable_data();
    uint8_t* ap = analog.mutable_data();
    uint16_t* dp = word.mutable_data();
    for (const auto& r : reports) {
        *tp++ = r.t;
        *wp++ = r.wall;
        // std::copy returns the place behind the last value written, which is where the next row
        // of 8 begins.
        ap = std::copy(r.inputs.analog.begin(), r.inputs.analog.end(), ap);
        *dp++ = r.inputs.digital;
    }
    py::array_t<uint16_t> card(n);
    // The same number in each row, so that the card column is as long as the others.
    std::fill_n(card.mutable_data(), n, block.card());
    // The arguments go by keyword, so they have to match the parameter names of Recording in
    // quendrix._recording, while their order is free.
    return py::module_::import("quendrix._recording")
        .attr("Recording")(py::arg("t") = t, py::arg("wall") = wall, py::arg("analog") = analog,
                           py::arg("word") = word, py::arg("card") = card, py::arg("overruns") = block.overruns(),
                           py::arg("profile") = block.profile() ? py::cast(block.profile()) : py::none(),
                           py::arg("queue_fulls") = block.queueFulls());
}

// Raises error (a name in quendrix._errors, or a built-in's) with the block
// so far in its recording attribute, so that a block cut short loses nothing.
[[noreturn]] void raiseWithBlock(const py::object& type, const std::string& message, const BlockOfReports& block)
{
    // The instance is made by hand because the recording has to be attached to it before it is
    // raised; PyErr_SetString would leave no chance for that.
    py::object error = type(message);
    error.attr("recording") = recordingOf(block);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

py::object errorType(const char* errorName)
{
    return py::module_::import("quendrix._errors").attr(errorName);
}

// The outputs as Python sees them: {"ser1": .., "motor1": .., "dout": ..}.
py::dict outputsDict(const CardOutputs& outputs)
{
    py::dict d;
    // The keys count from 1 and the arrays from 0: outputs.ser[0] is "ser1".
    for (size_t i = 0; i < 4; ++i) d[("ser" + std::to_string(i + 1)).c_str()] = outputs.ser[i];
    for (size_t i = 0; i < 4; ++i) d[("motor" + std::to_string(i + 1)).c_str()] = int{outputs.motor[i]};
    d["dout"] = int{outputs.dout};
    return d;
}

class Card {
public:
    // Takes over the open session and the lease. claim may be null also for a card opened for
    // writing, when the module has no place for leases.
    Card(std::unique_ptr<CardSession> session, std::unique_ptr<OutputClaim> claim, bool outputs,
         SharedProfile profile)
        : session_(std::move(session)), claim_(std::move(claim)), outputs_(outputs), profile_(std::move(profile))
    {
    }
    // A move leaves the old Card with null pointers, so its destructor has nothing to end.
    // Declaring the destructor takes away the implicit move, which open needs to return a Card by
    // value.
    Card(Card&&) = default;
    // Only a thread that holds the interpreter lock can give it up, hence the check; otherwise
    // claim_ goes with the other members after this body. After close() it is null already, and
    // nothing is left to do here.
    ~Card()
    {
        // Collected without close(): the guard sends the safe state, which
        // may take the card a moment; other threads run meanwhile.
        if (claim_ && PyGILState_Check())
            withoutLock([&] {
                claim_.reset();
                return true;
            });
    }

    Inputs read(const py::object& timeout)
    {
        // Minus infinity lets a report of any age pass, so the oldest one waiting is returned.
        return Inputs{next(timeout, -std::numeric_limits<double>::infinity()), profile_};
    }

    Inputs latest(const py::object& timeout)
    {
        // The moment is taken before the drop. A report stamped before the call that reaches the
        // ring only after the drop is then still turned away by next.
        const double began = steadySeconds();
        session_->dropWaiting();
        return Inputs{next(timeout, began), profile_};
    }

    Inputs waitUntil(const py::object& predicate, const py::object& timeout)
    {
        if (!PyCallable_Check(predicate.ptr()))
            raiseBuiltin(PyExc_TypeError, "wait_until needs a function of one Inputs, such as lambda i: i.word & 1");
        const double began = steadySeconds();
        // One deadline for the whole call, however many reports fail the check.
        const auto deadline = deadlineOf(timeout);
        session_->dropWaiting();
        for (;;) {
            // The time left for the next report is this call's.
            py::object left = py::none();
            // nextOrTimeOut makes a deadline of its own from a timeout, so it gets what is left of
            // this one: with timeout=1.0 and 0.3 s gone, left is 0.7. The error message still
            // shows the timeout as the caller gave it.
            if (deadline) {
                const double seconds = std::chrono::duration<double>(*deadline - Clock::now()).count();
                // Needed beside the check in nextOrTimeOut: while reports keep coming, the inner
                // wait does not run out, and a predicate that stays false would hold the call past
                // its deadline.
                if (seconds <= 0) timedOut(timeout, "no input report passed the check");
                left = py::float_(seconds);
            }
            Inputs inputs{nextOrTimeOut(left, began, [&] { timedOut(timeout, "no input report passed the check"); }),
                          profile_};
            // The function is called with the interpreter lock held, on a copy of the inputs. Its
            // result counts by its truth, so i.word & 1 does as well as a comparison.
            if (predicate(py::cast(inputs)).cast<bool>()) return inputs;
        }
    }

    size_t flush()
    {
        checkOpen("flush");
        return session_->dropWaiting();
    }

    py::object record(const py::object& seconds, const py::object& count, const py::object& timeout)
    {
        checkOpen("record");
        if (seconds.is_none() && count.is_none())
            raiseBuiltin(PyExc_TypeError, "record needs seconds= or count= (or both: whichever comes first)");
        // NaN stands for no span, as BlockOfReports reads it. For that reason the test below is
        // written as !(span > 0), which also refuses a NaN given by the caller; span <= 0 would
        // let it through and it would be taken for no span.
        double span = std::numeric_limits<double>::quiet_NaN();
        if (!seconds.is_none()) {
            if (PyBool_Check(seconds.ptr())) raiseBuiltin(PyExc_TypeError, "seconds must be a number");
            span = seconds.cast<double>();
            if (!(span > 0) || std::isinf(span)) raiseBuiltin(PyExc_ValueError, "seconds must be more than 0");
        }
        // The largest size_t stands for no count, which BlockOfReports knows by the same value.
        size_t most = std::numeric_limits<size_t>::max();
        if (!count.is_none())
            most = static_cast<size_t>(checkedValue("count", count, 1, 100'000'000, ""));
        const auto deadline = deadlineOf(timeout);
        // With neither a from nor an until, the block begins at the oldest report waiting,
        // whatever its age, and the span runs from that report's stamp.
        BlockOfReports block(*session_, profile_, most, span, -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN());
        for (;;) {
            // Starts as TimedOut, so that a slice which ends before waitForReport is reached is
            // not taken for a failure.
            CardSession::ReadResult result = CardSession::ReadResult::TimedOut;
            bool complete = false;
            withoutLock([&] {
                auto sliceEnd = Clock::now() + std::chrono::milliseconds(kSliceMs);
                // The slice ends at the deadline if that comes first, so the call does not overrun
                // a short timeout by the rest of a slice.
                if (deadline) sliceEnd = std::min(sliceEnd, *deadline);
                // In a slice of 50 ms the sleep takes the first 40, while reports gather in the
                // ring; waitForReport then has up to 10 ms, and take collects the lot. take comes
                // before the look at the clock, so even timeout=0 collects what already waits.
                for (;;) {
                    complete = block.take();
                    if (complete || Clock::now() >= sliceEnd) break;
                    std::this_thread::sleep_until(std::min(sliceEnd, Clock::now() + kBlockPoll));
                    // Only Failed and Closed matter here. The reports themselves are fetched by
                    // take at the start of the next round, so the loop goes on after any other
                    // result.
                    result = session_->waitForReport(sliceEnd);
                    if (result == CardSession::ReadResult::Failed || result == CardSession::ReadResult::Closed) break;
                }
                return true;
            });
            if (complete) return recordingOf(block);
            if (result == CardSession::ReadResult::Closed)
                raiseWithBlock(py::reinterpret_borrow<py::object>(PyExc_ValueError), "record of a closed card", block);
            // A wait can also fail while the card is still listed, when a signal cuts it short.
            // Then the signals are looked at below and the block goes on filling. stillListed uses
            // the bus, so it is asked with the lock held again.
            if (result == CardSession::ReadResult::Failed && !session_->stillListed())
                raiseWithBlock(errorType("CardGone"), name() + ": the card went away while recording", block);
            checkSignals();
            // Comes after the signals, so that Ctrl+C in the last slice ends the call as
            // KeyboardInterrupt and not as a timeout. A full block has returned further up, so
            // this one is known to be short.
            if (deadline && Clock::now() >= *deadline)
                raiseWithBlock(py::reinterpret_borrow<py::object>(PyExc_TimeoutError),
                               name() + ": " + std::to_string(block.reports().size()) + " reports within " +
                                   std::string(py::str(timeout)) + " s, the block is not complete",
                               block);
        }
    }

    void send(const py::object& ser1, const py::object& ser2, const py::object& ser3, const py::object& ser4,
              const py::object& motor1, const py::object& motor2, const py::object& motor3, const py::object& motor4,
              const py::object& dout)
    {
        mayWrite();
        // Every value is checked before anything is written; what is not
        // given is 0.
        const auto given =
            checkedOutputs({&ser1, &ser2, &ser3, &ser4}, {&motor1, &motor2, &motor3, &motor4}, dout, false);
        // The start is all zeros, so send(ser1=512) also sets the motors and the other outputs to
        // 0, whatever they were.
        write(Changed(CardOutputs{}, given), false);
    }

    void set(const py::object& ser1, const py::object& ser2, const py::object& ser3, const py::object& ser4,
             const py::object& motor1, const py::object& motor2, const py::object& motor3, const py::object& motor4,
             const py::object& dout)
    {
        mayWrite();
        const auto given =
            checkedOutputs({&ser1, &ser2, &ser3, &ser4}, {&motor1, &motor2, &motor3, &motor4}, dout, true);
        // The start is what was last sent, so set(motor1=10) after send(ser1=512) gives a whole
        // report with both values in it.
        write(Changed(lastSent(), given), false);
    }

    // set() with the profile's names and ids in their units: every value
    // converted and checked before anything is written.
    void setByName(const py::kwargs& values)
    {
        mayWrite();
        // Reached only through setByKeywords, which has seen that there is a profile, so profile_
        // is used without a test. Unknown names raise TypeError, as Python does for an unknown
        // keyword.
        const auto given = namedOutputs(*profile_, values, "set()", PyExc_TypeError, "; nothing sent");
        write(given.appliedTo(lastSent()), false);
    }

    void reset()
    {
        mayWrite();
        // With isReset true the session sends its reset report and not these zeros; they are what
        // the claim records as the outputs last sent, so a later set starts from them.
        write(CardOutputs{}, true);
    }

    // The outputs our tools last sent to the card, or None.
    py::object outputs()
    {
        // A card with a lease asks its own claim. One opened for reading looks into the shared
        // record instead, and so shows what another program has sent. With neither, the answer is
        // None.
        std::optional<SentOutputs> sent;
        if (claim_) sent = claim_->lastSent();
        else if (currentClaims()) sent = currentClaims()->lastSent(session_->card());
        return sent ? py::object(outputsDict(sent->outputs)) : py::object(py::none());
    }

    void close()
    {
        std::string why;
        // Stays NoGuard when there is no claim, as for a card opened for reading or at a second
        // close, so neither of them warns.
        GuardEnding ending = GuardEnding::NoGuard;
        withoutLock([&] {
            // The order matters. The guard ends while the lease is still held, so no other program
            // can write between the last outputs and the safe state; then the lease goes, and the
            // session is closed last.
            if (claim_) ending = claim_->end(why);
            claim_.reset(); // and with it the lease
            session_->close();
            return true;
        });
        // Only these two endings mean that the safe state did not go out. The warning is given
        // after the card has been let go, so it does not keep anything open.
        if (ending == GuardEnding::NotSent || ending == GuardEnding::Gone) {
            const std::string warning = name() + ": its safe state was not sent: " + why;
            // A result other than 0 means that Python turned the warning into an exception, as a
            // warnings filter can ask for. That exception is passed on.
            if (PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
        }
    }

    bool closed() const { return session_->closed(); }
    uint64_t overruns() const { return session_->overruns(); }
    uint64_t queueFulls() const { return session_->queueFulls(); }
    uint16_t number() const { return session_->card().number; }
    uint16_t product() const { return session_->card().info.productId; }
    std::string path() const { return session_->card().info.path; }

    CardSession& session() { return *session_; }
    const SharedProfile& profile() const { return profile_; }

private:
    std::string name() const { return cardName(number()); }

    // What set starts from: the outputs last sent to the card by our tools.
    CardOutputs lastSent()
    {
        // Without a claim there is no record to start from. send does without one, because it sets
        // each output itself.
        if (!claim_)
            raise("Error", name() + ": set needs the record of the outputs last sent, which is not kept here (use "
                                    "send); nothing sent");
        // Starting from zeros here would switch off outputs that the caller did not mention, so
        // the call is refused and nothing is written.
        if (const auto problem = claim_->recordProblem(); !problem.empty())
            raise("Error", name() + ": the outputs last sent cannot be known (" + problem + "); nothing sent");
        return claim_->startingPoint();
    }

    void checkOpen(const char* what)
    {
        if (session_->closed()) raiseBuiltin(PyExc_ValueError, std::string(what) + " of a closed card");
    }

    [[noreturn]] void timedOut(const py::object& timeout, const char* what)
    {
        // Shows the timeout as the caller wrote it, not what was left of it at the end.
        raiseBuiltin(PyExc_TimeoutError, name() + ": " + what + " within " + std::string(py::str(timeout)) + " s");
    }

    // The oldest report not yet taken that was stamped at or after from;
    // older ones are dropped. Raises TimeoutError when timeout runs out.
    InputReport next(const py::object& timeout, double from)
    {
        return nextOrTimeOut(timeout, from, [&] { timedOut(timeout, "no input report"); });
    }

    template <class OnTimeOut>
    InputReport nextOrTimeOut(const py::object& timeout, double from, OnTimeOut onTimeOut)
    {
        // Makes its deadline anew at each call, so waitUntil, which calls it repeatedly, passes in
        // the time that is left.
        const auto deadline = deadlineOf(timeout);
        for (;;) {
            // One slice at a time, so that Ctrl+C gets through between them;
            // the session keeps this call's deadline however many other
            // threads read the card meanwhile.
            auto until = Clock::now() + std::chrono::milliseconds(kSliceMs);
            if (deadline) until = std::min(until, *deadline);
            InputReport report;
            const auto result = withoutLock([&] {
                CardSession::ReadResult got;
                // Reports older than from are read and dropped within the slice, without taking
                // the interpreter lock for each. report is good only when the result is Report.
                do got = session_->read(until, report);
                while (got == CardSession::ReadResult::Report && report.t < from);
                return got;
            });
            switch (result) {
            case CardSession::ReadResult::Report: return report;
            // raiseBuiltin does not return, so this case does not run on into the next one.
            case CardSession::ReadResult::Closed: raiseBuiltin(PyExc_ValueError, "read of a closed card");
            case CardSession::ReadResult::Failed:
                // With the card still listed the wait was only cut short, and the loop tries again
                // after looking at the signals.
                if (!session_->stillListed())
                    raise("CardGone", name() + ": the card went away while reading");
                break;
            case CardSession::ReadResult::TimedOut: break;
            }
            checkSignals();
            // onTimeOut has to throw; if it returned, the loop would simply go on waiting. The
            // deadline is looked at after a read, so timeout=0 still gets a report that already
            // waits.
            if (deadline && Clock::now() >= *deadline) onTimeOut();
        }
    }


    // Before any value is looked at: a read-only card writes nothing, and a
    // card whose guard has gone could no longer be left in its safe state.
    void mayWrite()
    {
        if (session_->closed()) raiseBuiltin(PyExc_ValueError, "write to a closed card");
        if (!outputs_)
            raise("ReadOnly", name() + " was opened with outputs=False, for reading only; nothing sent");
        // guarded_ is tested beside claim_ because a card opened with safe_state=None has a lease
        // but no guard, and its writes must go through. The test is made for each write, since the
        // guard is a process of its own and can end at any time.
        if (claim_ && guarded_ && !claim_->guardRunning())
            raise("WriteFailed", name() + ": its guard has ended, so its safe state can no longer be sent; nothing "
                                          "sent" + (session_->stillListed() ? "" : " (the card went away)"));
    }

    // unnamedIsNone: set's None for an output it leaves alone; send takes
    // ints only (its defaults are 0).
    OutputChanges checkedOutputs(std::array<const py::object*, 4> sers, std::array<const py::object*, 4> motors,
                                 const py::object& dout, bool unnamedIsNone)
    {
        // For send this is false whatever the value, so an explicit None goes on to checkedValue
        // and is refused as not being an int.
        auto unnamed = [unnamedIsNone](const py::object& value) { return unnamedIsNone && value.is_none(); };
        static const char* const serNames[] = {"ser1", "ser2", "ser3", "ser4"};
        static const char* const motorNames[] = {"motor1", "motor2", "motor3", "motor4"};
        // A field left empty means that the output was not given; Changed keeps the starting value
        // there. The casts below lose nothing, since checkedValue has already held each value to
        // its range.
        OutputChanges given;
        for (size_t i = 0; i < 4; ++i)
            if (!unnamed(*sers[i])) given.ser[i] = static_cast<uint16_t>(checkedValue(serNames[i], *sers[i], 0, 1023));
        for (size_t i = 0; i < 4; ++i)
            if (!unnamed(*motors[i]))
                given.motor[i] = static_cast<uint8_t>(checkedValue(motorNames[i], *motors[i], 0, 255));
        if (!unnamed(dout)) given.dout = static_cast<uint8_t>(checkedValue("dout", dout, 0, 255));
        return given;
    }

    void write(const CardOutputs& outputs, bool isReset)
    {
        // A write may wait for the card for about a second.
        finishWrite(withoutLock([&] {
            // The claim learns the outputs only once the card has taken them, so a failed write
            // leaves the record at the values from before. Both happen without the interpreter
            // lock, and the result is turned into an error only after it is back.
            const auto result = isReset ? session_->reset() : session_->send(outputs);
            if (result == CardSession::WriteResult::Written && claim_) claim_->sent(outputs);
            return result;
        }));
    }

    void finishWrite(CardSession::WriteResult result)
    {
        // Each case but Written raises, so none runs on into the next. ReadOnly shares the message
        // of Failed, as mayWrite has already turned away a card opened for reading.
        switch (result) {
        case CardSession::WriteResult::Written: return;
        case CardSession::WriteResult::Closed: raiseBuiltin(PyExc_ValueError, "write to a closed card");
        case CardSession::WriteResult::NoOutputReport:
            raise("WriteFailed", name() + ": the card has no output report; nothing sent");
        case CardSession::WriteResult::NotTaken:
            raise("WriteFailed", name() + ": the card did not take the report within 1 s");
        case CardSession::WriteResult::Failed:
        case CardSession::WriteResult::ReadOnly:
            raise("WriteFailed", name() + ": the write to " + path() + " failed" +
                                     (session_->stillListed() ? "" : " (the card went away)"));
        }
    }

    std::unique_ptr<CardSession> session_;
    std::unique_ptr<OutputClaim> claim_; // the lease (and the guard); null for a read-only card
    bool outputs_;
    SharedProfile profile_; // null without one

public:
    // Set by open once the Card is built. While false, mayWrite does not ask whether a guard is
    // running.
    bool guarded_ = false; // a guard keeps the safe state
};

// An iterator that holds the Python Card object itself, so the card is not collected while a loop
// runs over it. It has no end of its own: each step is one read with the full timeout, and the
// loop ends by an error of that read or by the script.
class Reports {
public:
    Reports(py::object card, py::object timeout) : card_(std::move(card)), timeout_(std::move(timeout)) {}
    Inputs next() { return card_.cast<Card&>().read(timeout_); }

private:
    py::object card_;
    py::object timeout_;
};

// An iterator over plug events with one time limit for the whole iteration. The CardWatch is made
// first, in the constructor, so watching has begun before the deadline is set, and the time runs
// on between the steps too.
class Watch {
public:
    explicit Watch(const py::object& timeout) : watch_(*source()), timeout_(timeoutMs(timeout))
    {
        if (timeout_) deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(*timeout_);
    }

    Event next()
    {
        for (;;) {
            int slice = kSliceMs;
            if (deadline_) {
                // Rounds up: 0.4 ms left makes a slice of 1 ms, where rounding down would give 0
                // and end the watch too early. With 30 ms left the slice is 30, with 200 it is 50.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
                // Running out of time is the normal end here and no error: Python's for loop takes
                // StopIteration as the end of the events.
                if (left.count() <= 0) throw py::stop_iteration();
                slice = static_cast<int>(std::min<int64_t>(left.count(), kSliceMs));
            }
            // The watch's loop and bus are this object's own: no other
            // thread uses them, so the wait runs without the lock.
            const auto event = withoutLock([&] { return watch_.next(slice); });
            if (event)
                return Event{event->added ? "added" : "removed", event->card.number, event->card.info.productId,
                             event->card.info.path};
            checkSignals();
        }
    }

private:
    CardWatch watch_;
    std::optional<int> timeout_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

std::vector<CardInfo> cards()
{
    // Holds a share of the source while its bus is in use, even if another one is put in its place
    // meanwhile.
    auto from = source();
    std::vector<CardInfo> list;
    for (const auto& card : CardsAmong(from->bus().listDevices())) {
        // As quendrixctl list: without opening the card, which would take
        // the reports a virtual card sends when it is first opened.
        const bool access = from->bus().mayOpen(card.info);
        list.push_back(CardInfo{card.number, card.info.productId, card.info.path, access});
    }
    return list;
}

// safe_state as given to open(): "reset", None, or a dict of outputs (the
// others 0). Checked before the card is opened.
std::optional<CardOutputs> safeStateFrom(const py::object& given)
{
    // Ends each refusal, which is true because open calls this before it touches the card.
    const std::string consequence = "; the card was not opened";
    if (given.is_none()) return std::nullopt;
    if (py::isinstance<py::str>(given)) {
        // Outputs made with {} are all 0, the same as a reset. This differs from the nullopt
        // above, which means that nothing is sent when the card is let go.
        if (given.cast<std::string>() == "reset") return CardOutputs{};
        raiseBuiltin(PyExc_ValueError, "safe_state must be \"reset\", None or a dict of outputs, not " +
                                           std::string(py::repr(given)) + consequence);
    }
    if (!py::isinstance<py::dict>(given))
        raiseBuiltin(PyExc_TypeError, "safe_state must be \"reset\", None or a dict of outputs, not " +
                                          std::string(py::str(py::type::handle_of(given).attr("__name__"))) +
                                          consequence);
    // Starts at 0 throughout, so an output missing from the dict is switched off at the end and
    // not kept at its last value.
    CardOutputs state;
    for (const auto& [key, value] : given.cast<py::dict>()) {
        const std::string name = py::isinstance<py::str>(key) ? key.cast<std::string>() : std::string(py::repr(key));
        // Gives the key as Python writes it, so a refusal reads "safe_state['ser1']=2000 is out of
        // range 0..1023; the card was not opened".
        const std::string what = "safe_state[" + std::string(py::repr(key)) + "]";
        // Tells after all the comparisons whether any name matched. The names are built with
        // numbers from 1 to 4, so ser0 and ser5 match none and are refused.
        bool known = false;
        for (size_t i = 0; i < 4; ++i) {
            if (name == "ser" + std::to_string(i + 1)) {
                state.ser[i] = static_cast<uint16_t>(checkedValue(what.c_str(), value, 0, 1023, consequence));
                known = true;
            } else if (name == "motor" + std::to_string(i + 1)) {
                state.motor[i] = static_cast<uint8_t>(checkedValue(what.c_str(), value, 0, 255, consequence));
                known = true;
            }
        }
        if (name == "dout") {
            state.dout = static_cast<uint8_t>(checkedValue(what.c_str(), value, 0, 255, consequence));
            known = true;
        }
        if (!known)
            raiseBuiltin(PyExc_ValueError, "safe_state has no output " + std::string(py::repr(key)) +
                                               " (ser1..ser4, motor1..motor4, dout)" + consequence);
    }
    return state;
}

// open()'s safe_state when none is given: the profile's, else the reset.
PyObject* defaultSafeState()
{
    // Made once and never freed: the module's default argument refers to it.
    static PyObject* const marker = py::object(py::module_::import("builtins").attr("object")()).release().ptr();
    // A fresh object is equal to nothing a script can pass by accident, so open can tell "not
    // given" from None, which has a meaning of its own: leave the outputs as they are.
    return marker;
}

// safe_state as open() takes it with a profile: the profile's own when not
// given; a dict by the profile's names and ids in their units (and dout).
std::optional<CardOutputs> safeStateFrom(const py::object& given, const SharedProfile& profile)
{
    // Compared by identity, not by value. For a profile without a safe_state table safeImage is
    // the reset image, so both branches then give the reset.
    if (given.ptr() == defaultSafeState())
        return profile ? OutputsIn(profile->safeImage()) : CardOutputs{};
    // Beside a profile the dict is in its names and units, so {"valve": 40} is 40 in valve's unit.
    // "reset", None and wrong types go on to the overload without a profile, as does a dict when
    // there is no profile; its numbers are then raw counts.
    if (profile && py::isinstance<py::dict>(given))
        return namedOutputs(*profile, given.cast<py::dict>(), "safe_state", PyExc_ValueError,
                            "; the card was not opened")
            .appliedTo(CardOutputs{});
    return safeStateFrom(given);
}

// Whatever can be judged without the card is checked first: the number, the card the profile is
// for, and the safe state. Then the session is opened, and only then the outputs are claimed,
// because the claim needs the card that the session found. An error on the way drops the session
// again, which lets go of the card.
Card open(const py::handle& numberArgument, bool outputs, const py::object& safeState, const SharedProfile& profile)
{
    const auto number = static_cast<uint16_t>(checkedValue("number", numberArgument, 0, 65535, ""));
    // Outputs in a profile's names and units are for the bench it describes;
    // another card may be wired otherwise. Reading it does no harm.
    if (profile && outputs && profile->card() && *profile->card() != number)
        raiseBuiltin(PyExc_ValueError, cardName(number) + ": the profile " + profile->file() + " is for card " +
                                           std::to_string(*profile->card()) + "; quendrix.open(" +
                                           std::to_string(number) +
                                           ", profile=..., outputs=False) reads it; the card was not opened");
    const auto safe = safeStateFrom(safeState, profile);
    OpenResult result;
    ListedCard found;
    // result and found are filled by the call. When access is refused the session is null, and
    // found still gives the path for the message.
    auto session = CardSession::open(source(), number, outputs ? CardUse::ReadWrite : CardUse::Read, result, found);
    switch (result) {
    case OpenResult::Opened: break;
    case OpenResult::NoSuchCard: raise("NoSuchCard", cardName(number) + ": no such card attached");
    case OpenResult::Gone: raise("NoSuchCard", cardName(number) + ": the card went away");
    case OpenResult::NoAccess:
        raise("AccessDenied", cardName(number) + ": no " + (outputs ? "read/write" : "read") + " access to " +
                                  found.info.path + "; " + kAccessHint);
    }
    std::unique_ptr<OutputClaim> claim;
    // Null under a simulated bus without a place for leases; the card is then opened for writing
    // with neither a lease nor a guard.
    auto& claims = currentClaims();
    if (outputs && claims) {
        // Without a safe state there is nothing for a guard to do: the lease
        // alone ends with the process.
        const auto guardedWith = safe ? std::optional(safe) : std::nullopt;
        OutputClaims::Result claimed;
        std::optional<LeaseHolder> holder;
        std::string error;
        // Runs without the interpreter lock, so the outcome comes back through claimed, holder and
        // error, and Python errors are raised only after it. error has a text to show for Failed,
        // holder a program to name for Held.
        claim = withoutLock(
            [&] { return claims->claim(session->card(), ThisProgramName(), guardedWith, claimed, holder, error); });
        switch (claimed) {
        case OutputClaims::Result::Claimed: break;
        // holder can be empty even though the lease is held, so the message has words for an
        // unknown program.
        case OutputClaims::Result::Held:
            raise("CardBusy", cardName(number) + ": its outputs are in use by " +
                                  (holder ? DescribeHolder(*holder) : std::string("another program")) +
                                  "; quendrix.open(" + std::to_string(number) + ", outputs=False) reads it without them");
        case OutputClaims::Result::NoAccess:
            raise("AccessDenied", cardName(number) + ": no read/write access to " + found.info.path + "; " + kAccessHint);
        case OutputClaims::Result::Gone: raise("NoSuchCard", cardName(number) + ": the card went away");
        case OutputClaims::Result::Failed: raise("Error", cardName(number) + ": " + error);
        }
    }
    Card card(std::move(session), std::move(claim), outputs, profile);
    // mayWrite relies on this flag. Only with all three conditions was a guard asked for, and only
    // then does its end forbid further writes.
    card.guarded_ = outputs && claims && safe.has_value();
    return card;
}

// Card.send and Card.set with their keywords checked here rather than by
// pybind11, whose "incompatible function arguments" names neither the
// keyword that is wrong nor the ones that would do. unnamed is what an output
// not given gets: 0 for send, None (left as it is) for set.
template <void (Card::*Write)(const py::object&, const py::object&, const py::object&, const py::object&,
                              const py::object&, const py::object&, const py::object&, const py::object&,
                              const py::object&)>
void writeByKeywords(const char* what, const py::object& unnamed, Card& card, const py::args& args,
                     const py::kwargs& kwargs)
{
    // The order has to be that of Write's parameters, because the values are handed over by
    // position at the end.
    static const char* const kNames[] = {"ser1", "ser2", "ser3", "ser4", "motor1", "motor2", "motor3", "motor4", "dout"};
    std::string known;
    for (const char* name : kNames) known += (known.empty() ? "" : ", ") + std::string(name);
    if (!args.empty())
        raiseBuiltin(PyExc_TypeError, std::string(what) + "() takes keyword arguments only (" + known + "); nothing sent");
    py::object values[std::size(kNames)];
    for (auto& value : values) value = unnamed;
    for (const auto& [key, value] : kwargs) {
        const std::string name = py::str(key);
        const auto found = std::find(std::begin(kNames), std::end(kNames), name);
        if (found == std::end(kNames))
            raiseBuiltin(PyExc_TypeError, std::string(what) + "() got an unknown keyword argument '" + name +
                                              "' (the known ones: " + known + "); nothing sent");
        // The position of the name in kNames picks the place. Python refuses a keyword given twice
        // in one call, so no value is silently replaced here.
        values[found - std::begin(kNames)] = py::reinterpret_borrow<py::object>(value);
    }
    (card.*Write)(values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8]);
}

void sendByKeywords(Card& card, const py::args& args, const py::kwargs& kwargs)
{
    writeByKeywords<&Card::send>("send", py::int_(0), card, args, kwargs);
}

void setByKeywords(Card& card, const py::args& args, const py::kwargs& kwargs)
{
    // With a profile the keywords are names known only at run time, so they go on to setByName
    // unchecked and are judged there. Positional arguments are refused here, with this profile's
    // own output names in the message.
    if (card.profile()) {
        if (!args.empty())
            raiseBuiltin(PyExc_TypeError, "set() takes keyword arguments only (" + knownOutputs(*card.profile()) +
                                              "); nothing sent");
        card.setByName(kwargs);
        return;
    }
    writeByKeywords<&Card::set>("set", py::none(), card, args, kwargs);
}

// Several cards over one span of the one steady clock: every block holds the
// reports stamped from the call's start (once every card is open) to
// seconds after it.
py::list recordMany(const py::iterable& given, const py::object& seconds, const py::object& profileGiven)
{
    // True would convert to 1.0 and record for one second, so a bool is refused before the
    // conversion.
    if (seconds.is_none() || PyBool_Check(seconds.ptr()))
        raiseBuiltin(PyExc_TypeError, "record_many needs seconds=, a number of seconds");
    const double span = seconds.cast<double>();
    // Written with a negation so that NaN is refused too.
    if (!(span > 0) || std::isinf(span)) raiseBuiltin(PyExc_ValueError, "seconds must be more than 0");
    const SharedProfile profile = profileFrom(profileGiven);
    // Owns the cards opened by number and closes them when the function ends, by return or by
    // exception. sessions holds plain pointers and owns nothing. profiles runs beside it, index
    // for index.
    std::vector<std::unique_ptr<Card>> opened;
    std::vector<CardSession*> sessions;
    std::vector<SharedProfile> profiles;
    for (const py::handle item : given) {
        Card* card;
        if (py::isinstance<Card>(item)) {
            card = &item.cast<Card&>();
            // Refused before anything is recorded, so that a closed card is not noticed only in
            // the middle of the span.
            if (card->session().closed()) raiseBuiltin(PyExc_ValueError, "record_many of a closed card");
        } else {
            // For reading only: its outputs stay free.
            opened.push_back(std::make_unique<Card>(open(item, false, py::none(), profile)));
            card = opened.back().get();
        }
        CardSession* const session = &card->session();
        if (std::find(sessions.begin(), sessions.end(), session) != sessions.end())
            raiseBuiltin(PyExc_ValueError, cardName(session->card().number) + " is given twice");
        sessions.push_back(session);
        profiles.push_back(card->profile());
    }
    if (sessions.empty()) raiseBuiltin(PyExc_ValueError, "record_many needs at least one card");

    // What waits, in the rings and in the system's queues, came before the
    // span: a report still queued when the span begins would be stamped in it.
    withoutLock([&] {
        for (auto* session : sessions) session->dropWaiting();
        return true;
    });
    // Taken after the drop and used as the start for each card. A report that came in between has
    // an earlier stamp and is dropped by take.
    const double from = steadySeconds();
    std::vector<std::unique_ptr<BlockOfReports>> blocks;
    // Each block gets the same two ends, so with a start of 100.0 and seconds=2 all of them cover
    // the stamps from 100.0 to 102.0, whenever a card's first report comes. The count is left
    // open.
    for (size_t i = 0; i < sessions.size(); ++i)
        blocks.push_back(std::make_unique<BlockOfReports>(*sessions[i], profiles[i], std::numeric_limits<size_t>::max(),
                                                          span, from, from + span));
    for (;;) {
        bool complete = true;
        std::vector<size_t> failed;
        withoutLock([&] {
            const auto sliceEnd = Clock::now() + std::chrono::milliseconds(kSliceMs);
            for (;;) {
                // Set anew in each round; a single unfinished block clears it. All blocks are
                // visited each time, so a slow card does not keep the other rings from being
                // emptied.
                complete = true;
                for (size_t i = 0; i < blocks.size(); ++i) {
                    if (blocks[i]->take()) continue;
                    complete = false;
                    // A deadline of now makes this a look at the session's state and not a wait.
                    // It is needed because take only collects reports and does not say that a card
                    // was closed or has failed.
                    const auto looked = sessions[i]->waitForReport(Clock::now());
                    if (looked == CardSession::ReadResult::Failed || looked == CardSession::ReadResult::Closed)
                        failed.push_back(i);
                }
                // A failure leaves the loop at once, so that it is judged with the interpreter
                // lock held and not only at the end of the slice.
                if (complete || !failed.empty() || Clock::now() >= sliceEnd) break;
                std::this_thread::sleep_for(kBlockPoll);
            }
            return true;
        });
        // There is no timeout to check: take ends a block by the clock shortly after the span, so
        // a card that sends nothing gives a Recording without rows.
        if (complete) {
            py::list recordings;
            for (const auto& block : blocks) recordings.append(recordingOf(*block));
            return recordings;
        }
        // The first card found closed or gone ends the whole call, and the error carries that
        // card's block only. A failure of a card that is still listed is passed over, and the next
        // slice tries again.
        for (const size_t i : failed) {
            if (sessions[i]->closed())
                raiseWithBlock(py::reinterpret_borrow<py::object>(PyExc_ValueError), "record_many of a closed card",
                               *blocks[i]);
            if (!sessions[i]->stillListed())
                raiseWithBlock(errorType("CardGone"),
                               cardName(sessions[i]->card().number) + ": the card went away while recording",
                               *blocks[i]);
        }
        checkSignals();
    }
}

// --- recordings in files ----------------------------------------------------------
// The formats are recordings/'s: the CSV of the scope and quendrixctl read
// --csv, the JSON lines of quendrixctl read --json. Here they only meet numpy.

void saveCsv(const std::string& path, const py::array_t<double, py::array::c_style | py::array::forcecast>& t,
             const py::array_t<uint16_t, py::array::c_style | py::array::forcecast>& card,
             const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>& analog,
             const py::array_t<uint16_t, py::array::c_style | py::array::forcecast>& word,
             const py::array_t<double, py::array::c_style | py::array::forcecast>& wall, const py::object& profileGiven)
{
    // A Profile{} writes the columns of a file without one.
    static const profile::Profile none;
    const SharedProfile given = profileFrom(profileGiven);
    // The reference stays good to the end of the function: given keeps the one profile alive, and
    // the other is static.
    const profile::Profile& named = given ? *given : none;
    const auto n = t.shape(0);
    // The whole text is built before the file is opened, so a report that is refused leaves an
    // existing file of that name as it was.
    std::string text = inputs_csv::header(named) + "\n";
    text.reserve(text.size() + static_cast<size_t>(n) * 64);
    const double* tp = t.data();
    const double* wp = wall.data();
    const uint16_t* cp = card.data();
    const uint8_t* ap = analog.data();
    const uint16_t* dp = word.data();
    for (py::ssize_t i = 0; i < n; ++i) {
        // loadCsv gives NaN as the wall time of a row that had none, so such a row is stopped here
        // unless the caller has filled the time in. The number in the message counts from 0.
        if (!std::isfinite(tp[i]) || !std::isfinite(wp[i]))
            raiseBuiltin(PyExc_ValueError, "report " + std::to_string(i) + ": t and wall must be finite to be saved");
        card::Inputs inputs;
        // The rows of analog lie one behind the other, so row 2 begins at ap + 16. The row count
        // comes from t, and the other arrays are read to the same count, so the caller has to pass
        // arrays of equal length.
        std::copy(ap + i * 8, ap + i * 8 + 8, inputs.analog.begin());
        inputs.digital = dp[i];
        inputs_csv::appendRow(text, inputs_csv::rowMicroseconds(tp[i]), cp[i], inputs,
                              inputs_csv::rowMicroseconds(wp[i]), named);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Part of the text may still be buffered, and a full disk may show only when it is flushed, so
    // the file is closed before the last look at its state. After a failure the later steps are
    // skipped.
    if (file) file.close();
    if (!file) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
}

// The columns of a Recording, as quendrix._recording makes one from them.
template <class Row, class Fill>
py::dict columnsOf(const std::vector<Row>& rows, Fill fill)
{
    // Each call of fill gets one row, references to that row's places in the arrays, an Inputs to
    // fill, and the two running totals, to which it adds.
    const auto n = static_cast<py::ssize_t>(rows.size());
    py::array_t<double> t(n), wall(n);
    py::array_t<uint8_t> analog({n, py::ssize_t{8}});
    py::array_t<uint16_t> word(n), card(n);
    uint64_t lost = 0;
    uint64_t mayHaveLost = 0; // rows after a place where reports may have been lost
    for (py::ssize_t i = 0; i < n; ++i) {
        // Made anew for each row, so nothing is carried over from the row before.
        card::Inputs inputs;
        fill(rows[static_cast<size_t>(i)], t.mutable_data()[i], wall.mutable_data()[i], card.mutable_data()[i],
             inputs, lost, mayHaveLost);
        std::copy(inputs.analog.begin(), inputs.analog.end(), analog.mutable_data() + i * 8);
        word.mutable_data()[i] = inputs.digital;
    }
    // The keys are the keywords that recordingOf gives to Recording, apart from the profile, so a
    // loaded block and a recorded one have the same columns.
    py::dict columns;
    columns["t"] = t;
    columns["wall"] = wall;
    columns["analog"] = analog;
    columns["word"] = word;
    columns["card"] = card;
    columns["overruns"] = lost;
    columns["queue_fulls"] = mayHaveLost;
    return columns;
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // The OSError takes its subclass from errno, so a missing file comes out as FileNotFoundError
    // with the path in it.
    if (!file) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    return text;
}

// The named inputs of a profile over a Recording's arrays, as Inputs.values
// gives them for one report: [(name, array)], a float64 array of values in
// the unit for an analog input, an object array of state texts for a
// digital one.
py::list namedColumns(const profile::Profile& profile,
                      const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>& analog,
                      const py::array_t<uint16_t, py::array::c_style | py::array::forcecast>& word)
{
    const auto n = word.shape(0);
    // Checked before plain pointers walk the arrays: the loops below rely on n rows of 8 values.
    if (analog.ndim() != 2 || analog.shape(0) != n || analog.shape(1) != 8)
        raiseBuiltin(PyExc_ValueError, "analog must be N x 8 beside N words");
    const uint8_t* ap = analog.data();
    const uint16_t* wp = word.data();
    py::list columns;
    for (const auto& channel : profile.channels()) {
        // The same choice and order as Profile.inputs in Python, so the names there and the
        // columns here go together one by one.
        if (channel.name.empty()) continue;
        const auto index = static_cast<size_t>(channel.id.number - 1);
        if (channel.id.kind == profile::ChannelKind::AnalogInput) {
            // 256 raw counts: each value worked out once, by the channel.
            std::array<double, 256> table{};
            // With a scale of 0..255 to 0..5, table[128] is about 2.51. Each row then costs one
            // lookup instead of one conversion, and an index taken from a uint8_t cannot pass the
            // table's end.
            for (unsigned raw = 0; raw < table.size(); ++raw) table[raw] = channel.value(raw);
            py::array_t<double> values(n);
            double* vp = values.mutable_data();
            for (py::ssize_t i = 0; i < n; ++i) vp[i] = table[ap[i * 8 + static_cast<py::ssize_t>(index)]];
            columns.append(py::make_tuple(channel.name, values));
        } else if (channel.id.kind == profile::ChannelKind::DigitalInput) {
            // Only two str objects are made, and each slot of the array refers to one or the
            // other, however many rows there are.
            const py::str states[2] = {py::str(channel.state(false)), py::str(channel.state(true))};
            py::array texts(py::dtype("O"), std::vector<py::ssize_t>{n});
            // An object array holds bare PyObject pointers, so the references are counted by hand:
            // one more for the text put in, and one less for what the slot held before, which may
            // be null.
            auto** tp = static_cast<PyObject**>(texts.mutable_data());
            for (py::ssize_t i = 0; i < n; ++i) {
                PyObject* text = states[card::digitalInput(wp[i], channel.id.number) ? 1 : 0].ptr();
                Py_INCREF(text);
                Py_XDECREF(tp[i]);
                tp[i] = text;
            }
            columns.append(py::make_tuple(channel.name, texts));
        }
    }
    return columns;
}

py::dict loadCsv(const std::string& path)
{
    std::vector<inputs_csv::Row> rows;
    std::vector<std::string> named;
    {
        // The inner block frees the file's text and the parsed result before the arrays are made,
        // so that a long recording is not held several times over.
        const std::string text = fileText(path);
        std::string error;
        // Parsing touches C++ data only, so other Python threads run meanwhile. The error text is
        // filled in by reference and raised once the lock is back.
        const auto parsed =
            withoutLock([&] { return inputs_csv::parseRows(text, error, inputs_csv::kMaxRows, &named); });
        if (!parsed) raiseBuiltin(PyExc_ValueError, path + ": " + error);
        // The unplug and return markers hold no inputs.
        std::copy_if(parsed->begin(), parsed->end(), std::back_inserter(rows),
                     [](const inputs_csv::Row& row) { return !row.unplugged && !row.returned; });
    }
    py::dict columns = columnsOf(rows, [](const inputs_csv::Row& row, double& t, double& wall, uint16_t& card,
                                          card::Inputs& inputs, uint64_t&, uint64_t&) {
        // Rows hold whole milliseconds and a Recording seconds, so 1500 becomes 1.5. The two loss
        // counts are left alone, so they stay 0 for a CSV.
        t = static_cast<double>(row.tMs) / 1000.0;
        wall = row.wallMs ? static_cast<double>(*row.wallMs) / 1000.0 : std::numeric_limits<double>::quiet_NaN();
        card = row.card;
        inputs = row.inputs;
    });
    // The names come from the parser, not from a profile, and go out beside the columns.
    columns["named"] = named;
    return columns;
}

py::dict loadJsonl(const std::string& path)
{
    std::string error;
    // Reading and parsing both happen here without the interpreter lock, so Python errors have to
    // wait until after it.
    const auto reports = withoutLock([&] { return inputs_jsonl::readRecording(path, error); });
    // rfind with position 0 looks only at the very start, so it serves as a test for a prefix. The
    // words have to stay the same as those of readRecording's message.
    if (!reports) {
        // readRecording names the file; a file that cannot be read is an
        // OSError, a line that is wrong a ValueError.
        raiseBuiltin(error.rfind("cannot read ", 0) == 0 ? PyExc_OSError : PyExc_ValueError, error);
    }
    return columnsOf(*reports, [](const inputs_jsonl::RecordedReport& report, double& t, double& wall,
                                  uint16_t& card, card::Inputs& inputs, uint64_t& lost, uint64_t& mayHaveLost) {
        t = report.t;
        wall = report.wall;
        card = report.card;
        inputs = report.inputs;
        // lostBefore is a number of reports and is added as it is; mayHaveLostBefore is a yes or
        // no and counts as 1, so its total is a number of places and not of reports.
        lost += report.lostBefore;
        mayHaveLost += report.mayHaveLostBefore ? 1 : 0;
    });
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled part of quendrix; use the quendrix package instead.";
    m.attr("__version__") = QUENDRIX_VERSION_STRING;
    // pybind11 would show the C++ argument types (object, handle); each
    // docstring below starts with the Python signature instead (as in _core.pyi).
    py::options options;
    // Holds for what is defined while options lives, which is the rest of this function, so each
    // docstring has to bring its own signature.
    options.disable_function_signatures();

    py::class_<CardInfo>(m, "CardInfo", "An attached card, as quendrix.cards() lists it.")
        .def_readonly("number", &CardInfo::number, "The card number (on Linux, N of /dev/hidrawN).")
        .def_readonly("product", &CardInfo::product, "The USB product ID: 18 (0x12) or 240 (0xF0).")
        .def_readonly("path", &CardInfo::path, "The device node, such as /dev/hidraw3.")
        .def_readonly("access", &CardInfo::access, "Whether the card can be opened for reading and writing.")
        .def("__repr__", &describe);

    // No constructor is bound, so a script gets Inputs from a card and cannot make one itself.
    py::class_<Inputs>(m, "Inputs", "One input report of a card.")
        .def_property_readonly("analog", &Inputs::analog, "The analog inputs An-1..An-8: a tuple of 8 ints, 0..255.")
        .def_property_readonly("digital", &Inputs::digital,
                               "The digital inputs IN1..IN10: a tuple of 10 ints, 1 for on, 0 for off.")
        .def_property_readonly(
            "word", &Inputs::word,
            "The ten digital inputs as one number, 0..1023: bit 0 is IN1, bit 9 IN10.")
        .def_property_readonly(
            "t", [](const Inputs& i) { return i.values.t; },
            "When the report was read off the card, in seconds of time.monotonic().")
        .def_property_readonly(
            "wall", [](const Inputs& i) { return i.values.wall; },
            "When the report was read off the card, in seconds of time.time() (Unix time).")
        .def_property_readonly(
            "queue_full_before", [](const Inputs& i) { return i.values.queueFullBefore; },
            R"(Whether the system's own queue of the card's node was full just before
this report was read (it keeps 63 reports on Linux and drops what comes
while they wait, without a count): reports may have been lost just before
it. Almost always False; see Card.queue_fulls.)")
        .def_property_readonly("values", &Inputs::named, R"(The named inputs of the card's profile, as a dict
{name: value}: an analog input's value in its unit, a float on the
profile's scale (not rounded: its decimals are for showing it), a digital
input its state's text, for example {"supply": 3.1372549019607843,
"door": "closed"}. {} for a card opened without a profile.)")
        .def("__repr__", [](const Inputs& i) {
            // The values part is left out when it would be empty, so a card without a profile
            // shows the short form.
            const py::dict named = i.named();
            return "Inputs(analog=" + std::string(py::repr(i.analog())) + ", word=" + std::to_string(i.word()) +
                   ", t=" + std::string(py::repr(py::float_(i.values.t))) +
                   (named.empty() ? std::string() : ", values=" + std::string(py::repr(named))) + ")";
        });

    // Bound without a constructor: a script reaches a Channel through Profile.channel(), and it is
    // a view into that profile.
    py::class_<profile::Channel>(m, "Channel", R"(One channel of a bench profile, as Profile.channel() gives it.

Every channel has one, named in the file or not: a channel the file
leaves out has no name, no unit, raw = value and no limits.)")
        .def_property_readonly("id", [](const profile::Channel& c) { return profile::channelIdText(c.id); },
                               "Its own id: \"an1\"..\"an8\", \"in1\"..\"in10\", \"ser1\"..\"ser4\", "
                               "\"motor1\"..\"motor4\", \"o1\"..\"o8\".")
        .def_property_readonly(
            "name", [](const profile::Channel& c) { return c.name.empty() ? py::object(py::none()) : py::str(c.name); },
            "Its name in the profile, or None.")
        .def_property_readonly("label", &profile::Channel::label, "The name, or the id for a channel without one.")
        .def_property_readonly(
            "kind",
            [](const profile::Channel& c) {
                // No default case, so that a compiler can warn when a kind is added to ChannelKind
                // and missed here. The return after the switch is for a value outside the list.
                switch (c.id.kind) {
                case profile::ChannelKind::AnalogInput: return "analog input";
                case profile::ChannelKind::DigitalInput: return "digital input";
                case profile::ChannelKind::Ser: return "ser";
                case profile::ChannelKind::Motor: return "motor";
                case profile::ChannelKind::DigitalOutput: return "digital output";
                }
                return "";
            },
            "\"analog input\", \"digital input\", \"ser\", \"motor\" or \"digital output\".")
        .def_property_readonly("is_output", [](const profile::Channel& c) { return profile::isOutput(c.id.kind); },
                               "Whether Card.set() takes it.")
        .def_readonly("unit", &profile::Channel::unit, "The unit shown after a value (\"V\", \"%\"); \"\" for none.")
        .def_property_readonly(
            "scale",
            [](const profile::Channel& c) {
                py::dict d;
                d["raw"] = py::make_tuple(c.scale.raw0, c.scale.raw1);
                d["value"] = py::make_tuple(c.scale.value0, c.scale.value1);
                return d;
            },
            R"(The linear scale as the file gives it: {"raw": (r0, r1), "value": (v0, v1)},
raw count r0 means v0 and r1 means v1.)")
        .def_property_readonly(
            "limits",
            [](const profile::Channel& c) {
                // Both sides are made a py::object because the two branches of ?: need one common
                // type.
                return c.limits ? py::object(py::make_tuple(c.limits->low, c.limits->high)) : py::object(py::none());
            },
            "Ser and motors: (low, high) in the unit, both allowed; None when not limited.")
        .def_readonly("decimals", &profile::Channel::decimals, "Analog inputs: the decimals a value is shown with.")
        .def_property_readonly(
            "states", [](const profile::Channel& c) { return py::make_tuple(c.states[0], c.states[1]); },
            "Digital inputs: what 0 and 1 mean, such as (\"open\", \"closed\").")
        .def_readonly("line", &profile::Channel::line, "The line of the profile that describes it; 0 for none.")
        .def(
            "value", [](const profile::Channel& c, unsigned raw) { return c.value(raw); }, py::arg("raw"),
            R"(value(raw: int) -> float

The value a raw count stands for, on the channel's scale.)")
        .def("display", &profile::Channel::display, py::arg("value"), R"(display(value: float) -> str

A value as the tools show it: the channel's decimals, no unit.)")
        .def(
            "to_raw",
            [](const profile::Channel& c, const py::handle& value) {
                // Uses the same unitValue and toRaw as set(), so a script can learn beforehand
                // what set() would send or refuse. No consequence is added to the message, since
                // no write was at stake.
                try {
                    return c.toRaw(unitValue(c, value, "")).raw;
                } catch (const profile::OutputRefused& refused) {
                    raise("OutputRefused", refused.what());
                }
            },
            py::arg("value"), R"(to_raw(value: float) -> int

The raw count that Card.set() sends for a value in the unit: the limits
are checked on the value as given, then it goes to the nearest raw step (a
half step up), or to the neighbouring step inside a limit. Raises
quendrix.OutputRefused naming the channel and the limit or the raw range
(and for an input).)")
        .def("__repr__", [](const profile::Channel& c) {
            // The unit and the limits are added only where there are some, so a plain channel
            // shows just its description.
            std::string text = "<quendrix.Channel " + c.description();
            if (!c.unit.empty()) text += " in " + c.unit;
            if (c.limits)
                text += ", limits " + profile::numberText(c.limits->low) + ".." + profile::numberText(c.limits->high);
            return text + ">";
        });

    // With SharedProfile as the holder, the Python object and the cards opened with it share one
    // C++ profile, and it lives until the last of them is gone.
    py::class_<profile::Profile, SharedProfile>(m, "Profile", R"(Profile(path) -> Profile

A bench profile: what is wired to each channel of a card, in names,
units, scales and limits, read from a TOML file (docs/profile.md). Give it
to quendrix.open(n, profile=...) (a path does as well) for Inputs.values,
Card.set(valve=40, pump=True), the named columns of Recording and the
profile's safe state.

path: a str or os.PathLike. Raises quendrix.ProfileError (a ValueError)
for a file that cannot be read or is refused; its message is
FILE:LINE: REASON, and its file, line and reason attributes hold the parts.
A Profile never changes once read.)")
        .def(py::init([](const py::object& path) {
                 // Checked here so that an int, for example, gives a TypeError that names
                 // Profile() and the type, before os.fsencode is reached.
                 if (!py::isinstance<py::str>(path) && !py::isinstance<py::bytes>(path) &&
                     !py::hasattr(path, "__fspath__"))
                     raiseBuiltin(PyExc_TypeError, "Profile() needs the path of a profile file, not " + typeName(path));
                 return loadProfile(path);
             }),
             py::arg("path"))
        .def_property_readonly("file", &profile::Profile::file, "The file it was read from, as given.")
        .def_property_readonly(
            "card",
            [](const profile::Profile& p) {
                return p.card() ? py::object(py::int_(*p.card())) : py::object(py::none());
            },
            "The card the file says it is for (card = N), or None.")
        .def(
            "channel",
            [](const profile::Profile& p, const std::string& nameOrId) {
                const profile::Channel* channel = p.find(nameOrId);
                if (!channel) {
                    // The message is built as a Python str first, because it holds a file name and
                    // a word from the caller; the KeyError gets that object as its argument.
                    PyErr_SetObject(PyExc_KeyError,
                                    py::str(p.file() + " has no channel '" + nameOrId +
                                            "' (a name of the file, or an id: an1..an8, in1..in10, ser1..ser4, "
                                            "motor1..motor4, o1..o8)")
                                        .ptr());
                    throw py::error_already_set();
                }
                // A plain pointer into the profile's channels. reference_internal lets Python
                // refer to it without a copy and keeps the Profile alive for as long as the
                // Channel is in use.
                return channel;
            },
            py::arg("name_or_id"), py::return_value_policy::reference_internal,
            R"(channel(name_or_id: str) -> Channel

The channel with that name, or else with that own id ("an1", "ser1", "o3").
Raises KeyError naming it for neither.)")
        .def_property_readonly(
            "inputs",
            [](const profile::Profile& p) {
                py::list names;
                // channels() runs in the fixed channel order, so filtering it keeps that order and
                // no sorting is needed.
                for (const auto& c : p.channels())
                    if (!profile::isOutput(c.id.kind) && !c.name.empty()) names.append(c.name);
                return py::tuple(names);
            },
            "The names of the named inputs, An-1..An-8 then IN1..IN10: the keys of Inputs.values\n"
            "and the named columns of a Recording, in their order.")
        .def_property_readonly(
            "outputs",
            [](const profile::Profile& p) {
                py::list names;
                // The same filter as in knownOutputs, so these are also the names that a refusal
                // of an unknown output lists.
                for (const auto& c : p.channels())
                    if (profile::isOutput(c.id.kind) && !c.name.empty()) names.append(c.name);
                return py::tuple(names);
            },
            "The names of the named outputs, Ser-1..Ser-4, Motor1..Motor4 then O1..O8.")
        .def_property_readonly(
            "safe_state",
            [](const profile::Profile& p) {
                py::dict d;
                // output.value belongs to the rounded raw count, so it may differ a little from
                // the file: 40 on a scale of 0..1023 to 0..100 goes out as raw 409 and reads about
                // 39.98. The label is used as the key because an output without a name can be in
                // the safe state by its id.
                for (const auto& output : p.safeState()) {
                    const auto& channel = p.channel(output.id);
                    if (output.id.kind == profile::ChannelKind::DigitalOutput)
                        d[py::str(channel.label())] = py::bool_(output.raw != 0);
                    else
                        d[py::str(channel.label())] = py::float_(output.value);
                }
                return d;
            },
            R"(The outputs the file's [safe_state] sets, {label: value}: the value the raw
count that goes out stands for (a float in the unit), True or False for a
digital output. The outputs it leaves out are 0. {} without one.)")
        .def("__repr__", [](const profile::Profile& p) {
            std::string inputs, outputs;
            for (const auto& c : p.channels()) {
                if (c.name.empty()) continue;
                // One pass fills both lists, each with its own commas; a dash stands for a list
                // that stays empty.
                auto& list = profile::isOutput(c.id.kind) ? outputs : inputs;
                list += (list.empty() ? "" : ", ") + c.name;
            }
            return "<quendrix.Profile " + p.file() + (p.card() ? " card=" + std::to_string(*p.card()) : "") +
                   " inputs: " + (inputs.empty() ? "-" : inputs) + "; outputs: " + (outputs.empty() ? "-" : outputs) +
                   ">";
        });

    py::class_<Event>(m, "Event", "A card plugged in or unplugged, as quendrix.watch() gives it.")
        .def_readonly("kind", &Event::kind, "\"added\" or \"removed\".")
        .def_readonly("number", &Event::number, "The card number.")
        .def_readonly("product", &Event::product, "The USB product ID: 18 or 240.")
        .def_readonly("path", &Event::path, "The device node.")
        .def("__repr__", [](const Event& e) {
            return "Event(kind='" + e.kind + "', number=" + std::to_string(e.number) +
                   ", product=" + std::to_string(e.product) + ", path=" + std::string(py::repr(py::str(e.path))) + ")";
        });

    // __iter__ returns the object itself, so there is one position: a second loop over the same
    // Reports goes on where the first one stopped.
    py::class_<Reports>(m, "Reports", "The input reports of a card, as Card.reports() gives them.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Reports::next);

    // Bound without a constructor, so that a Card can only come from open(), with its checks and
    // its lease behind it.
    py::class_<Card>(m, "Card", R"(An open card; quendrix.open(number) gives one.

A context manager: leaving the with block closes it.)")
        .def("read", &Card::read, py::arg("timeout") = py::none(), R"(read(timeout: float | None = None) -> Inputs

Returns the oldest input report not yet read, as Inputs, waiting for one
if none is there. Reports that came while the program did other things
since the card was opened wait for it, in order (see overruns).

timeout: seconds to wait at most (None: no limit). Raises TimeoutError
when it runs out, quendrix.CardGone when the card is unplugged. Ctrl+C
ends the wait with KeyboardInterrupt. Nothing is written to the card.)")
        .def("latest", &Card::latest, py::arg("timeout") = py::none(), R"(latest(timeout: float | None = None) -> Inputs

Returns the first input report read off the card after this call began,
never one that was already waiting: the reports waiting are dropped (as
flush() does), so the next read() gives the report after this one.

What it promises: the report was taken off the card after the call began.
What it cannot: a card samples its inputs before it sends a report, and one
report may already be on its way when the call begins, taken before the
card saw a send() just made. After a send(), latest() can therefore still
show the inputs from before it, once; wait_until() waits for the inputs a
script expects instead.

timeout: seconds to wait at most (None: no limit). Raises TimeoutError
when it runs out and quendrix.CardGone when the card is unplugged.)")
        .def("wait_until", &Card::waitUntil, py::arg("predicate"), py::arg("timeout") = py::none(),
             R"(wait_until(predicate: Callable[[Inputs], bool], timeout: float | None = None) -> Inputs

Returns the first input report read off the card after this call began for
which predicate(inputs) is true; reports waiting when it began are dropped,
as latest() drops them. For example, after card.send(dout=1):

    card.wait_until(lambda i: i.digital[0] == 1, timeout=1.0)

timeout: seconds for the whole wait (None: no limit). Raises TimeoutError
when no report passed the check in time; an exception the predicate raises
comes through as it is.)")
        .def("flush", &Card::flush, R"(flush() -> int

Drops the input reports waiting to be read (those the card's buffer holds
and those the system has queued) and returns how many there were. They are
not counted in overruns: the program asked for it.)")
        .def("record", &Card::record, py::arg("seconds") = py::none(), py::arg("count") = py::none(),
             py::arg("timeout") = py::none(),
             R"(record(seconds: float | None = None, count: int | None = None, timeout: float | None = None) -> Recording

Reads a block of input reports into a quendrix.Recording of numpy arrays
(t, wall, analog, digital, word, card): many times cheaper per report than
a loop of read(), and without a Python object for each report.

Like read(), the block begins with the oldest report not yet read, so that
blocks recorded one after another join without a gap and lose nothing the
card's buffer kept; call flush() first for a block that begins now.

seconds: the reports stamped within so many seconds of the block's first
report. count: at most so many reports (1..100,000,000). Give either or
both (the block ends with whichever is reached first).
timeout: seconds for the whole call (None: no limit). When it runs out
before the block is complete, TimeoutError is raised; when the card is
unplugged, quendrix.CardGone. Either way the reports recorded so far are
in the exception's recording attribute. Recording.overruns says how many
reports the buffer dropped during the block (0 unless the program fell ten
minutes behind), Recording.queue_fulls how many of its reports came just
after the system's queue was full (see Card.queue_fulls). Ctrl+C ends the
wait with KeyboardInterrupt.)")
        .def(
            "reports",
            [](py::object self, py::object timeout) {
                timeoutMs(timeout); // a bad timeout is refused here, not at the first step
                return Reports(self, timeout);
            },
            py::arg("timeout") = py::none(),
            "reports(timeout: float | None = None) -> Iterator[Inputs]\n\n"
            "Iterates over the card's input reports: each step is read(timeout).")
        .def("send", &sendByKeywords,
             R"(send(*, ser1=0, ser2=0, ser3=0, ser4=0, motor1=0, motor2=0, motor3=0, motor4=0, dout=0) -> None

Sends one output report that sets every output of the card.

ser1..ser4: Ser values, 0..1023. motor1..motor4: motor bytes, 0..255.
dout: the digital outputs O1 (bit 0) to O8 (bit 7) as one number, 0..255.
A value not given is 0, as in `quendrixctl send`: a card's outputs cannot be
read back, so each call sets all of them. The report is byte for byte the
one `quendrixctl send` writes.

Raises TypeError for a value that is not an int, for an unknown keyword
(naming it and the known ones) or a positional argument, and ValueError for
a value out of range, naming the argument, before anything is written;
raises quendrix.ReadOnly for a card opened with outputs=False, and
quendrix.WriteFailed when the card does not take the report.)")
        .def("set", &setByKeywords,
             R"(set(*, ser1=None, ..., motor4=None, dout=None) -> None

Changes the outputs given and keeps the others at the values last sent to
the card by our tools (this program, an earlier one, quendrixctl send, set
or reset, a safe state sent when a script ended), by this user. Where
nothing is known (no tool of ours has written the card since it was
plugged in), the others take their reset value: Ser 0, motors 0, outputs 0.
The card gets one whole output report, as with send; Card.outputs shows the
values it now has.

Values and errors as for send; raises quendrix.ReadOnly for a card opened
with outputs=False, before anything is written.

With a profile (quendrix.open(n, profile=...)) set takes the outputs by
their names or ids in their units, card.set(valve=40, pump=True): Ser and
motors a number (through Channel.to_raw: the limits on the value given,
then the nearest raw step), digital outputs True or False (or 1 or 0), and
dout= the raw byte of O1..O8 as without a profile (beside a digital output
by name it is refused: it would set that bit twice). Every value is
converted and checked before anything is written: a value beyond a limit
or outside the raw range raises quendrix.OutputRefused naming the channel
and the limit, an unknown name or an input TypeError naming it, a channel
given twice ValueError; nothing is sent. card.outputs shows the raw values
that went out.)")
        .def_property_readonly(
            "profile",
            [](const Card& card) { return card.profile() ? py::cast(card.profile()) : py::object(py::none()); },
            "The quendrix.Profile the card was opened with, or None.")
        .def_property_readonly("outputs", &Card::outputs,
                               R"(The outputs our tools last sent to the card, as a dict
{"ser1": .., ..., "motor4": .., "dout": ..}, or None when nothing is known
since the card was plugged in. Kept per user, across programs: what
quendrixctl status shows.)")
        .def("reset", &Card::reset,
             R"(reset() -> None

Sends the reset report, the one the panel sends to every card it finds:
Ser 0, motors 0, digital outputs 0. Raises quendrix.WriteFailed when the
card does not take it.)")
        .def("close", &Card::close, R"(close() -> None

Lets go of the card: a card opened for its outputs is sent its safe state
first (see quendrix.open), and its lease ends. Closing twice is allowed.
A card that does not take the safe state within 1 s gives a RuntimeWarning.)")
        .def_property_readonly("closed", &Card::closed, "Whether close() was called.")
        .def_property_readonly("overruns", &Card::overruns,
                               R"(How many input reports were lost since the card was opened: 0 unless
the program did not read for longer than the card's buffer holds (ten
minutes at 1,000 reports a second). The card is read on a thread of its own
from open() on, so a program that sleeps or waits on other things between
reads gets every report, in order, up to that limit.)")
        .def_property_readonly("queue_fulls", &Card::queueFulls,
                               R"(How many input reports since the card was opened were read just after
the system's own queue of the card's node was full (Inputs.queue_full_before):
before each, the system may have dropped reports, how many it does not
tell (it keeps 63 on Linux). 0 while the card's reader keeps up, which it
does unless the computer leaves it no time for a while; not counted in
overruns.)")
        .def_property_readonly("number", &Card::number, "The card number.")
        .def_property_readonly("product", &Card::product, "The USB product ID: 18 or 240.")
        .def_property_readonly("path", &Card::path, "The device node.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Card& card, py::args) { card.close(); })
        .def("__repr__", [](const Card& card) {
            // Works on a closed card as well, since the session still knows its number and path
            // after close().
            return "<quendrix.Card number=" + std::to_string(card.number()) + " path=" + card.path() +
                   (card.closed() ? " closed>" : ">");
        });

    // As with Reports, the object is its own iterator, and a second loop over it has only the time
    // that the first one left.
    py::class_<Watch>(m, "Watch", "Plug and unplug events, as quendrix.watch() gives them.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Watch::next);

    m.def("cards", &cards, R"(cards() -> list[CardInfo]

The attached cards, as a list of CardInfo, in the order the system lists them.

access says whether the card may be opened for reading and writing, learnt
without opening it; nothing is written to it.)");
    m.def(
        "open",
        [](const py::handle& number, bool outputs, const py::object& safeState, const py::object& profile) {
            // The profile is loaded first, so a file that is refused ends the call before the
            // number or the safe state is looked at.
            return open(number, outputs, safeState, profileFrom(profile));
        },
        py::arg("number"), py::kw_only(), py::arg("outputs") = true,
        py::arg("safe_state") = py::reinterpret_borrow<py::object>(defaultSafeState()),
        py::arg("profile") = py::none(),
        R"(open(number: int, *, outputs: bool = True, safe_state=<the profile's, or "reset">, profile=None) -> Card

Opens the card with this number and returns a Card.

outputs=True (the default) takes the card's output lease: no other program
(another script, quendrixctl send, set or reset, of any user) may write
the card's outputs until this Card is closed or the program ends, however
it ends. Raises quendrix.CardBusy, naming the program and pid that hold it,
when another program does. outputs=False opens the card for reading only:
no lease, no waiting for one; send, set and reset raise quendrix.ReadOnly.

safe_state: what the card is sent when this Card is closed, leaves its with
block or is collected, and when the program ends in any way, an exception,
Ctrl+C, SIGTERM or SIGKILL included: "reset" (the default: Ser 0, motors 0,
digital outputs off), None (the outputs stay as they are), or a dict of
outputs such as dict(motor1=0, dout=0b1) (outputs not named 0). A small
guard process, started here, sends it; it cannot help when the card is
unplugged or the machine loses power.

profile: a quendrix.Profile or the path of a profile file (read here;
quendrix.ProfileError when it is refused). It gives Inputs.values, set() by
names in units, the named columns of the card's Recordings, and, without
safe_state=, the profile's [safe_state] as the safe state (the reset when
it has none). A safe_state dict given beside a profile names the outputs
as set() does, in their units. A profile written for another card
(card = N) is refused with outputs=True (ValueError, nothing opened): its
names and limits may not fit this card's wiring; outputs=False reads with it.

When two cards share the number, the first one listed is opened, as
quendrixctl does. Raises quendrix.NoSuchCard when no attached card has
the number and quendrix.AccessDenied when it cannot be opened. ValueError
for a number outside 0..65535 and for a safe_state value out of range.)");
    m.def("record_many", &recordMany, py::arg("cards"), py::kw_only(), py::arg("seconds"),
          py::arg("profile") = py::none(),
          R"(record_many(cards: Iterable[int | Card], *, seconds: float, profile=None) -> list[Recording]

Records several cards over one span of time and returns one
quendrix.Recording for each, in the order given.

cards: card numbers (each opened for reading for the span, then closed) or
open Card objects (left open). seconds: the span, from the moment every
card is open (what waited before is dropped); each recording holds the
reports its card sent within it. profile: a quendrix.Profile or a path, for
the cards given by number (an open Card keeps its own); each Recording
carries the profile of its card.
Every t is on the same clock (time.monotonic()), so the recordings line up
report for report, and wall gives the time of day.

Each Recording's overruns and queue_fulls count its own card's losses
during the span, as Card.record() gives them.

Raises as open() does for a card that cannot be opened, ValueError for a
card given twice, and quendrix.CardGone (with that card's reports so far
in its recording attribute) when a card is unplugged during the span.)");
    // The Watch is made at this call, so events count and the timeout runs from here on, not from
    // the first step of the loop.
    m.def(
        "watch", [](const py::object& timeout) { return Watch(timeout); }, py::arg("timeout") = py::none(),
        R"(watch(timeout: float | None = None) -> Iterator[Event]

Iterates over cards plugged in and unplugged from now on, as Event objects.

timeout: seconds after which the iteration ends (None: no end; Ctrl+C
ends it with KeyboardInterrupt). Cards already attached give no event:
quendrix.cards() lists them.)");

    // The listing without opening the cards (a probe would take the reports a
    // virtual card sends when it is first opened).
    m.def("_listed_cards", [] {
        // The same listing as cards(), without asking whether each card may be opened.
        std::vector<py::tuple> list;
        for (const auto& card : CardsAmong(source()->bus().listDevices()))
            list.push_back(py::make_tuple(card.number, card.info.productId, card.info.path));
        return list;
    });

    // The card format for the pytest plugin's virtual cards.
    m.def(
        "_input_report",
        [](const py::sequence& analog, const py::handle& word) {
            // The length is checked first because the loop below reads exactly 8 values from the
            // sequence.
            if (analog.size() != 8) raiseBuiltin(PyExc_ValueError, "analog needs 8 values, An-1..An-8");
            card::Inputs inputs;
            for (size_t i = 0; i < inputs.analog.size(); ++i) {
                // The name with its index goes into the refusal, as in "analog[3]=300 is out of
                // range 0..255".
                const std::string name = "analog[" + std::to_string(i) + "]";
                inputs.analog[i] = static_cast<uint8_t>(checkedValue(name.c_str(), analog[i], 0, 255, ""));
            }
            inputs.digital = static_cast<uint16_t>(checkedValue("word", word, 0, 1023, ""));
            const auto report = card::encodeInputReport(inputs);
            // py::bytes copies the report, so the local one may go at the end of the call.
            return py::bytes(reinterpret_cast<const char*>(report.data()), report.size());
        },
        py::arg("analog"), py::arg("word"));
    m.def(
        "_output_values",
        [](const py::bytes& report) -> py::object {
            // Owns the bytes that the span below points at, so it has to live as long as the
            // parsing does.
            const std::string bytes = report;
            const auto received =
                card::parseOutputReport(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
            // A report that cannot be parsed gives None and no exception, so the caller has to
            // test for it.
            if (!received) return py::none();
            const auto& image = received->image;
            return py::make_tuple(py::make_tuple(image.ser(1), image.ser(2), image.ser(3), image.ser(4)),
                                  py::make_tuple(image.motor(1), image.motor(2), image.motor(3), image.motor(4)),
                                  image.digitalOutputs());
        },
        py::arg("report"));

    // Tests of the module point it at another bus (quendrix_simulated, built
    // with the tests): the capsule holds a std::shared_ptr<CardSource>.
    // A simulated bus has no nodes to lease: until _use_outputs_place gives a
    // folder for the leases, its cards are written without one.
    m.def("_use_source", [](const py::capsule& source) {
        // The capsule holds a pointer to a shared pointer. Copying the latter takes a share, so
        // the source lives on after the capsule is gone.
        currentSource() = *source.get_pointer<std::shared_ptr<CardSource>>();
        // The claims made for the earlier bus do not fit the new one. currentClaims remembers that
        // it was made once, so the pointer stays null until one of the two functions below fills
        // it.
        currentClaims().reset();
    });
    m.def("_use_outputs_place", [](const std::string& stateBase, const std::string& lockFolder) {
        // Only the places of the record and of the locks change; the guard is looked for beside
        // the module, as for the system's own place.
        currentClaims() = SystemOutputClaims(OutputsPlace{stateBase, lockFolder, FindGuardProgram(moduleFolder())});
    });
    m.def("_use_system_bus", [] {
        // Source and claims have to go back together: after _use_source the claims are null, and
        // real cards would be written without a lease.
        currentSource() = SystemCardSource();
        currentClaims() = SystemOutputClaims(OutputsPlace{kStateBase, {}, FindGuardProgram(moduleFolder())});
    });

    // For quendrix._recording: the recordings' formats (recordings/).
    m.def("_save_csv", &saveCsv, py::arg("path"), py::arg("t"), py::arg("card"), py::arg("analog"), py::arg("word"),
          py::arg("wall"), py::arg("profile") = py::none());
    // The two loaders return dicts of columns and no Recording, in contrast to record(), which
    // builds the Recording itself.
    m.def("_load_csv", &loadCsv, py::arg("path"));
    m.def("_load_jsonl", &loadJsonl, py::arg("path"));
    // Arrays of another number type are converted on the way in, as forcecast on the parameters
    // asks, so the function itself sees one layout only.
    m.def("_named_columns", &namedColumns, py::arg("profile"), py::arg("analog"), py::arg("word"));
}
