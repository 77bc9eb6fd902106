/*
 * Holds the units of one simulated line as two parallel vectors, each Simulator in `units` and the
 * address it was started at in `names`, with `selected` as the index of the unit that plain
 * console commands reach. A frame is offered to every unit in order, and only the first non-empty
 * reply list is kept. Console lines are handled by the line itself (help, units, unit N) or passed
 * on to one unit's own execute. Power cycles, dumps, time and bad-byte counts loop over every
 * unit, and msUntilNextEvent merges their deadlines into the soonest.
 */
#include "SimulatedLine.h"

#include <algorithm>

namespace actuatorsim {

SimulatedLine::SimulatedLine(const SimOptions& options)
{
    // With no --units the line holds one unit at --unit, so it never starts empty. With --units
    // 3,7 it gets two Simulators started at 3 and 7, tagged "SIM UNIT 3" and "SIM UNIT 7" unless
    // tagGiven is set.
    const std::vector<int> addresses = options.units.empty() ? std::vector<int>{options.unit} : options.units;
    for (int address : addresses) {
        SimOptions own = options;
        own.unit = address;
        // Units of a line are told apart by their tags unless one was given for all.
        if (!options.units.empty() && !options.tagGiven) own.tag = "SIM UNIT " + std::to_string(address);
        // units and names are pushed together so that index i of each refers to the same unit;
        // named(), execute() and powerCycle() rely on this pairing.
        units.push_back(std::make_unique<Simulator>(own));
        names.push_back(address);
    }
}

bool SimulatedLine::isValid() const
{
    // A single invalid unit makes the whole line invalid.
    return std::all_of(units.begin(), units.end(), [](const auto& u) { return u->isValid(); });
}

Simulator* SimulatedLine::answering(int address)
{
    // Matches the address a unit answers to now (currentUnit), which can differ from its entry in
    // names. If two units share an address, the earlier one in --units order wins.
    for (auto& u : units)
        if (u->model().currentUnit() == address) return u.get();
    return nullptr;
}

Simulator* SimulatedLine::named(int address)
{
    // Looks up by start address, so a unit keeps its console name even after its bus address
    // changes.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == address) return units[i].get();
    return nullptr;
}

std::vector<Outgoing> SimulatedLine::handleFrame(const Frame& frame, std::int64_t nowMs)
{
    // Each unit counts the frame as its own or foreign; at most one answers, since two
    // talking at once would only garble each other on a real line.
    std::vector<Outgoing> replies;
    // Every unit still handles the frame so that each counts it (foreign, ignored, requests) and
    // applies broadcast writes. Only the first non-empty reply is kept. Example: with units 3 and
    // 7 and a frame for 7, unit 3 counts it foreign and returns nothing, and unit 7's reply is
    // kept.
    for (auto& u : units) {
        std::vector<Outgoing> own = u->handleFrame(frame, nowMs);
        if (replies.empty()) replies = std::move(own);
    }
    return replies;
}

ConsoleResult SimulatedLine::execute(const std::string& line, std::int64_t nowMs)
{
    const auto words = splitWords(line);
    if (words.empty() || words[0][0] == '#') return {};
    if (words[0] == "help") return {helpText() + "OK help\n", false, false};
    if (words[0] == "units") {
        std::string out;
        for (std::size_t i = 0; i < units.size(); ++i)
            out += "unit " + std::to_string(names[i]) + " address " + std::to_string(units[i]->model().currentUnit()) +
                   (i == selected ? " selected" : "") + "\n";
        return {out + "OK units\n", false, false};
    }
    // Any command other than help, units and unit goes to the selected unit, including quit, dump
    // and power-cycle.
    if (words[0] != "unit") return units[selected]->execute(line, nowMs);

    const auto address = words.size() > 1 ? parseInteger(words[1]) : std::nullopt;
    // A missing or non-numeric N, or one no unit was started at, gets the usage error with the
    // known names, e.g. "3,7".
    Simulator* unit = address ? named(int(*address)) : nullptr;
    if (!unit) {
        std::string known;
        for (int n : names) known += (known.empty() ? "" : ",") + std::to_string(n);
        return {"ERROR usage: unit N [COMMAND] with N one of " + known + "\n", false, false};
    }
    // A bare "unit N" only moves the selection; commands that follow go to that unit.
    if (words.size() == 2) {
        for (std::size_t i = 0; i < units.size(); ++i)
            if (units[i].get() == unit) selected = i;
        return {"OK unit " + words[1] + "\n", false, false};
    }
    // The rest of the line, as typed, after "unit N".
    const std::size_t afterUnit = line.find(words[1], line.find("unit") + 4) + words[1].size();
    return unit->execute(line.substr(afterUnit), nowMs);
}

std::string SimulatedLine::powerCycle()
{
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!text.empty()) text += "; ";
        // The prefix is added only on a multi-drop line, so a single unit's text is the same as
        // its own powerCycle() text.
        if (isMultiDrop()) text += "unit " + std::to_string(names[i]) + " ";
        text += units[i]->powerCycle();
    }
    return text;
}

std::string SimulatedLine::dump(std::int64_t nowMs)
{
    std::string text;
    for (auto& u : units) text += u->dump(nowMs);
    return text;
}

void SimulatedLine::advance(double ms)
{
    for (auto& u : units) u->model().advance(ms);
}

int SimulatedLine::msUntilNextEvent() const
{
    // -1 means no event is pending. Example: units reporting -1, 250 and 40 give 40, and units
    // that all report -1 give -1.
    int soonest = -1;
    for (const auto& u : units) {
        const int next = u->model().msUntilNextEvent();
        if (next >= 0) soonest = soonest < 0 ? next : std::min(soonest, next);
    }
    return soonest;
}

void SimulatedLine::setBadBytes(long count)
{
    // Bytes that were no frame belong to the line, not to one unit: each reports them.
    for (auto& u : units) u->counters().badBytes = count;
}

std::string SimulatedLine::helpText()
{
    return Simulator::helpText() +
           "  unit N                    send the commands that follow to the unit started at address N\n"
           "  unit N COMMAND            send one command to that unit only\n"
           "  units                     list the units, their addresses now and which is selected\n"
           "  (commands without 'unit N' go to the selected unit, the first of --units until another is\n"
           "   selected; quit and help are the line's)\n";
}

}  // namespace actuatorsim
