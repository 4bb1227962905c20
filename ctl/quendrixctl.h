#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "hid/hid_bus.h"
#include "session/card_session.h"
#include "session/output_claims.h"

// The command layer of quendrixctl: the cards from scripts and test benches.
// It works on any HidBus (the system's, or the simulated one in tests) and
// builds and reads reports with the card link's report formats, so a card
// gets from it exactly the reports that the panel would send.
//
// Commands (argument 0 is the command, not the program name, or
// --profile FILE / --profile=FILE before it):
//   list  [--json]
//   read  CARD [--count N] [--seconds S] [--json | --csv | --sr FILE]
//   send  CARD [NAME=VALUE]... [--ser1..--ser4 V] [--motor1..--motor4 V] [--dout V]
//   set   CARD [NAME=VALUE]... [--ser1..--ser4 V] [--motor1..--motor4 V] [--dout V]
//   reset CARD
//   status CARD [--json]
//   watch [--json]
// and --help / --version alone or on any command. Every number is read with
// the panel's numeric conversion (parseInt32) and checked against its range
// as the number it was written as (parseWrittenNumber), so that no value
// wraps into range: CARD 0..65535, Ser 0..1023, motors and --dout 0..255,
// --count 1..2147483647; --seconds takes decimal fractions too, 0.001..2147483647.

// Exit codes, as documented in `quendrixctl --help` and the README.
enum CtlExit : int {
    kExitDone = 0,
    kExitUsage = 2,        // usage, or a value that does not convert or lies outside its range
    kExitNoSuchCard = 3,   // no attached card has that number
    kExitNoAccess = 4,     // the card is listed but cannot be opened for reading and writing
    kExitWriteFailed = 5,  // the output report could not be written
    kExitCardGone = 6,     // the card went away while it was being read
    kExitOutputFailed = 7, // stdout could not be written (disk full, the reader of a pipe gone)
    kExitBusy = 8,         // another program holds the card's output lease
};

// What a command runs on. Every member is used on the calling thread only,
// except interrupted, which a signal handler may set from anywhere.
struct CtlEnvironment {
    HidBus& bus;
    std::ostream& out;  // data: one line per card, report or event; flushed after each line
    std::ostream& err;  // messages: at most one line per failure, "quendrixctl: card N: cause"
    // Seconds since the command started: the t of read's lines and the clock
    // that --seconds is measured on. Must not go backwards.
    std::function<double()> elapsed;
    // True once the user asked to stop (Ctrl+C). read and watch look at it at
    // least every 100 ms and then end with kExitDone.
    std::function<bool()> interrupted;
    // The end of the message for a card that cannot be opened: how to give
    // access on this system (on Linux, the udev rule).
    std::string accessHint;
    // Printed by --version.
    std::string version;
    // Why the last write to out failed ("No space left on device"), asked
    // right after out went bad. May be empty (then no cause is named).
    std::function<std::string()> outputError;
    // True once nothing written to out can be read any more (the reader of
    // the pipe has gone). read and watch look at it while they wait, so they
    // end at once even when they have nothing to write. May be empty.
    std::function<bool()> outputGone;
    // The t of a report that the card session read off the node at
    // steady-clock seconds readAt (InputReport::t), on the clock of elapsed.
    // Empty: elapsed() when the report's line is written.
    std::function<double(double readAt)> reportTime;
    // How many reports read waits to write at most while stdout is slow
    // (CardSession::kRingCapacity: ten minutes at 1,000 a second).
    size_t ringCapacity = CardSession::kRingCapacity;
    // The cards' output leases and the outputs last sent
    // (session/output_claims.h). Null where the system has none (Windows):
    // send and reset then write without a lease, and set and status are not
    // available.
    OutputClaims* outputs = nullptr;
};

// Runs one command and returns its exit code. Never throws for bad input:
// usage errors, bad values and failing cards come back as their exit codes
// with one line on env.err. Every write to env.out is checked: the first that
// fails ends the command with kExitOutputFailed and one line on env.err.
//
// Guarantees the caller may rely on:
// - without --profile every command behaves as without profiles at all;
//   with it, the file is read (profile::Profile::load) before anything else,
//   and a refused one ends with kExitUsage and "quendrixctl: FILE:LINE:
//   reason", no card opened. A profile with a card number other than CARD
//   makes send, set and reset end with kExitUsage, nothing sent; read and
//   status go on after a warning line;
// - NAME=VALUE words of send and set name an output by the profile's name
//   or its own id; a Ser or motor value in its unit goes out as
//   Channel::toRaw gives it (a refusal is kExitUsage with its text), a
//   digital output takes on/off/true/false/1/0. Each output is given once
//   (--dout gives all eight digital outputs); raw options stay raw counts,
//   held to the profile's limits on the value they stand for;
// - send, set and reset check every value before they look for the card: a
//   bad value sends nothing; they write exactly one report, or none on
//   failure;
// - send, set and reset hold the card's output lease while they write (none
//   of them starts a guard: they send no safe state); when another program
//   holds it they write nothing and end with kExitBusy and one line naming
//   the holder. What they wrote is recorded as the outputs last sent; set
//   starts from those (the reset image when nothing is known) and changes
//   only the outputs it names;
// - status opens nothing: it lists the cards and reads the lease and the
//   record;
// - list and watch open nothing but cards; list asks the bus whether each
//   card may be opened (HidBus::mayOpen, which opens nothing where the
//   system can tell), and writes nothing to it;
// - read opens the card once, for reading only, in the card session, and
//   writes nothing to it. Its reader thread keeps every report while stdout
//   is slow; if its ring overflows all the same, the next line is a marker
//   ("t=T lost=N", or {"t":T,"card":C,"lost":N} with --json) and stderr says
//   so ("quendrixctl: card C: N reports lost before t=T: ..."); --csv gets
//   the stderr line only, its format having no row for it. A report read
//   just after the system's own queue of the node was full
//   (InputReport::queueFullBefore) gets the same in its uncounted form:
//   "t=T lost=?", or {"t":T,"card":C,"lost":null} with --json, before it
//   (--csv and --sr: stderr only), and on stderr "quendrixctl: card C: reports may have been lost in the
//   system's queue before t=T (...)", at most one such line a second, and
//   when some were left out, one more at the end with the count of them all.
//   A read that never finds the queue full prints nothing of it. With a profile,
//   each report's line carries the named inputs after its raw fields (the
//   recordings' own writers for --json and --csv); --sr does not;
// - read --csv writes the scope's recording format (recordings/inputs_csv.h, the same
//   formatter): the header once the card is open, then a row per report;
//   when the card goes away, the unplug marker row before the exit with
//   kExitCardGone. A stop by --count, --seconds or Ctrl+C writes no marker.
//   --csv with --json is a usage error;
// - read --sr FILE prints nothing: it keeps the reports and, however the read
//   ends (the card going too, before kExitCardGone), writes them to FILE as a
//   sigrok session file (recordings/inputs_sr.h, at 1 kHz); the reports left
//   out for sharing a sample with the next are counted on stderr; a file
//   that cannot be written ends with kExitOutputFailed. With --json or --csv,
//   or in a build without libzip, a usage error;
// - when two attached cards share a number, read, send and reset use the
//   first one the bus lists;
// - watch reports only changes after it started; its first listing is taken
//   after it began to watch the bus, so no card that arrives later is missed.
int RunQuendrixctl(const std::vector<std::string>& args, CtlEnvironment& env);
