#pragma once
// The actuators on one line: one Simulator for --unit N, or one for each address of
// --units A,B,C, each with its own state, tag and faults. Every request reaches every
// unit, as on RS-485; only the unit it is addressed to answers. Console commands go to
// the selected unit (the first, until `unit N` selects another) or, prefixed with
// `unit N`, to that unit alone.
#include "Simulator.h"

#include <memory>
#include <vector>

namespace actuatorsim {

class SimulatedLine {
public:
    explicit SimulatedLine(const SimOptions& options);

    bool isValid() const;
    bool isMultiDrop() const { return units.size() > 1; }
    std::size_t size() const { return units.size(); }
    Simulator& at(std::size_t i) { return *units[i]; }
    // The first unit: its line settings are the line's.
    Simulator& first() { return *units.front(); }
    const Simulator& first() const { return *units.front(); }
    // The unit that answers to this address now; nullptr when none does.
    Simulator* answering(int address);

    // A frame with a good CRC arrived: every unit sees it, the one addressed answers.
    std::vector<Outgoing> handleFrame(const Frame& frame, std::int64_t nowMs);
    // One line typed on standard input.
    ConsoleResult execute(const std::string& line, std::int64_t nowMs);
    // Power cycle of every unit (SIGHUP); the text describes each afterwards.
    std::string powerCycle();
    // Each unit's state dump in turn (the order of --units).
    std::string dump(std::int64_t nowMs);

    void advance(double ms);
    int msUntilNextEvent() const;
    void setBadBytes(long count);

    static std::string helpText();

private:
    // The unit started at this address (its name on the console); nullptr when none.
    Simulator* named(int address);

    std::vector<std::unique_ptr<Simulator>> units;
    std::vector<int> names;  // the address each unit was started at
    std::size_t selected = 0;
};

}  // namespace actuatorsim
