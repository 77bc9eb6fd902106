/*
 * Wraps one ActuatorModel together with a FaultPlan and request counters, and serves it both to
 * the bus and to the console. handleFrame filters a frame by address and silence, picks an
 * exception code or lets the model serve the request, then builds a reply and applies the plan's
 * drop, corrupt and delay choices. execute turns one console line into a change to the model or to
 * the plan and returns an OK or ERROR line. dump prints state, counters, every table value and the
 * write log as one block that ends with "end".
 */
#include "Simulator.h"

#include <cmath>
#include <sstream>

namespace actuatorsim {

namespace {
// Accepts 0 to 100 percent and rounds it to tenths: "37.26" becomes 372.6, which rounds to 373.
// Text out of range or not a number gives nullopt.
std::optional<int> percentToTenths(const std::string& text)
{
    const auto percent = parseNumber(text);
    if (!percent || *percent < 0 || *percent > 100) return std::nullopt;
    return int(std::lround(*percent * 10));
}

// Only these four spellings are accepted; anything else, including an empty argument, gives
// nullopt.
std::optional<bool> onOff(const std::string& text)
{
    if (text == "on" || text == "1") return true;
    if (text == "off" || text == "0") return false;
    return std::nullopt;
}

std::string ok(const std::string& what) { return "OK " + what + "\n"; }
std::string error(const std::string& why) { return "ERROR " + why + "\n"; }

// The text reported after a power cycle: the arrangement, unit and line settings the module came
// up with.
std::string describeModule(const PowerCycleResult& state)
{
    return "format " + arrangementName(state.arrangement) + " unit " + std::to_string(state.unit) + " settings " +
           state.settings.text();
}
}  // namespace

// The fault plan takes options.seed. Faults from the options are then applied to it, and each
// alarm listed in --alarms is switched on before any frame arrives.
Simulator::Simulator(const SimOptions& options) : actuator(modelOptions(options)), plan(options.seed)
{
    applyFaults(options, plan);
    for (int alarm : options.alarms) actuator.setAlarm(alarm, true);
}

std::vector<Outgoing> Simulator::handleFrame(const Frame& frame, std::int64_t nowMs)
{
    // Frames shorter than four bytes (address, function and two CRC bytes) are ignored and counted
    // nowhere.
    if (frame.size() < 4) return {};
    const int unit = frame[0];
    // Address 0 is broadcast and is accepted by every unit. Any other address that is not this
    // unit's current one is counted as foreign.
    if (unit != actuator.currentUnit() && unit != 0) {
        ++count.foreign;
        return {};
    }
    // Silence is checked after the address filter, so a silent unit still counts foreign frames
    // but counts its own as ignored rather than as requests.
    if (plan.isSilent(nowMs)) {
        ++count.ignored;
        return {};
    }
    ++count.requests;
    actuator.noteRequest();
    const ParsedRequest parsed = parseRequest(frame);
    int code = 0;
    // Precedence of the code: parse failures first (1 for an illegal function, 3 for an illegal
    // value), then an injected exception rule, then the model's own result, where 0 means success.
    if (parsed.check == RequestCheck::IllegalFunction) code = 1;
    else if (parsed.check == RequestCheck::IllegalValue) code = 3;
    else if (const auto injected = plan.exceptionFor(parsed.request)) code = *injected;
    else code = actuator.serve(parsed.request);
    // The broadcast has already been served above, so its writes take effect even though nothing
    // is sent back.
    if (unit == 0) return {};  // broadcast: writes are applied, nothing is answered

    Frame reply = code ? builder.exception(frame, code) : builder.reply(frame, actuator);
    // A reply the builder made shorter than four bytes is given up here, before any reply counter
    // changes.
    if (reply.size() < 4) return {};
    if (code) ++count.exceptions;
    // The plan records the answer before it chooses the reply's fate, so a reply it then drops is
    // still noted as answered.
    plan.noteAnswered(nowMs);
    const ReplyFate fate = plan.nextReply();
    if (fate.drop) {
        ++count.dropped;
        return {};
    }
    if (fate.corrupt) {
        // Inverting both CRC bytes makes the CRC fail while the rest of the reply stays readable.
        // Example: 0x12 0x34 becomes 0xED 0xCB.
        reply[reply.size() - 2] ^= 0xFF;
        reply[reply.size() - 1] ^= 0xFF;
        ++count.corrupted;
    }
    if (fate.delayMs > 0) ++count.delayed;
    ++count.replies;
    // The reply is due at nowMs plus the delay; the caller does the actual sending at that time.
    return {Outgoing{reply, nowMs + fate.delayMs}};
}

std::string Simulator::powerCycle() { return describeModule(actuator.powerCycle()); }

ConsoleResult Simulator::execute(const std::string& line, std::int64_t nowMs)
{
    ConsoleResult result;
    const auto words = splitWords(line);
    if (words.empty() || words[0][0] == '#') return result;
    const std::string& command = words[0];
    // argc counts the words after the command. arg(i) yields an empty string past the end, so
    // parsers never index out of range.
    const std::size_t argc = words.size() - 1;
    auto arg = [&words](std::size_t i) { return i < words.size() ? words[i] : std::string(); };
    std::string& out = result.output;

    if (command == "help") {
        out = helpText() + ok("help");
    } else if (command == "dump") {
        out = dump(nowMs) + ok("dump");
    } else if (command == "quit" || command == "exit") {
        result.quit = true;
        out = ok("quit");
    } else if (command == "power-cycle") {
        out = ok("power-cycle " + powerCycle());
        // The flag tells the caller that the line settings may have changed.
        result.powerCycled = true;
    } else if (command == "selector") {
        const auto selector = parseSelector(arg(1));
        // Usage errors return at once with quit and powerCycled both false; a missing or extra
        // argument fails the same way as a bad name.
        if (argc != 1 || !selector) return {error("usage: selector remote|local|stop"), false, false};
        actuator.setSelector(*selector);
        out = ok("selector " + selectorName(*selector));
    } else if (command == "alarm") {
        const auto alarm = parseAlarm(arg(1));
        const auto on = onOff(arg(2));
        if (argc != 2 || !alarm || !on) return {error("usage: alarm NAME|REF on|off (see help)"), false, false};
        actuator.setAlarm(*alarm, *on);
        out = ok("alarm " + std::string(alarmNames()[std::size_t(*alarm)]) + (*on ? " on" : " off"));
    } else if (command == "open" || command == "close") {
        // The model returns a non-empty reason when it refuses the local button, and that reason
        // goes into the ERROR line.
        const std::string refused =
            actuator.localCommand(command == "open" ? Motion::Opening : Motion::Closing);
        out = refused.empty() ? ok(command) : error(command + " refused: " + refused);
    } else if (command == "stop") {
        const std::string refused = actuator.localStop();
        out = refused.empty() ? ok("stop") : error("stop refused: " + refused);
    } else if (command == "analog" || command == "position") {
        const auto tenths = percentToTenths(arg(1));
        if (argc != 1 || !tenths) return {error("usage: " + command + " PERCENT (0 to 100)"), false, false};
        // Both commands store tenths: "position 42.5" stores 425.
        if (command == "analog") actuator.setAnalogTenths(*tenths);
        else actuator.setPositionTenths(*tenths);
        out = ok(command + " " + std::to_string(*tenths));
    } else if (command == "obstruct") {
        // "off" clears the obstruction; any other argument must be a percent.
        if (argc == 1 && arg(1) == "off") {
            actuator.setObstruction(std::nullopt);
            out = ok("obstruct off");
        } else {
            const auto tenths = percentToTenths(arg(1));
            if (argc != 1 || !tenths) return {error("usage: obstruct PERCENT|off"), false, false};
            actuator.setObstruction(*tenths);
            out = ok("obstruct " + std::to_string(*tenths));
        }
    } else if (command == "set") {
        const auto reference = parseReference(arg(1));
        const auto value = parseInteger(arg(2));
        // The value must fit 0 to 65535. A reference that setRaw does not accept gives the same
        // usage error.
        if (argc != 2 || !reference || !value || *value < 0 || *value > 0xFFFF ||
            !actuator.setRaw(*reference, std::uint16_t(*value)))
            return {error("usage: set REF VALUE (a coil 1 to 8 or a holding register 40001 to 40060)"), false,
                    false};
        out = ok("set " + sixDigit(*reference) + " " + std::to_string(*value));
    } else if (command == "tag") {
        // The rest of the line after "tag", blanks inside kept: the module's twelve characters.
        const std::size_t start = line.find_first_not_of(" \t", line.find("tag") + 3);
        std::string tag = start == std::string::npos ? std::string() : line.substr(start);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\r')) tag.pop_back();
        bool printable = !tag.empty();
        // Only bytes 0x20 to 0x7E pass, and an empty tag is refused.
        for (unsigned char c : tag) printable = printable && c >= 0x20 && c <= 0x7E;
        if (!printable) return {error("usage: tag TEXT (printable ASCII, the first 12 kept)"), false, false};
        tag = tag.substr(0, 12);
        std::string padded = tag;
        // The tag is padded with spaces to 12 characters and packed two per register, low byte
        // first, into 40027 to 40032. Example: "AB" becomes 0x41 | (0x42 << 8) = 0x4241.
        padded.resize(12, ' ');
        for (int k = 0; k < 6; ++k)
            actuator.setRaw(*parseReference(std::to_string(40027 + k)),
                            std::uint16_t(static_cast<unsigned char>(padded[std::size_t(2 * k)]) |
                                          (static_cast<unsigned char>(padded[std::size_t(2 * k + 1)]) << 8)));
        out = ok("tag " + tag);
    } else if (command == "drop" || command == "corrupt") {
        const auto fraction = parseNumber(arg(1));
        if (argc != 1 || !fraction || *fraction < 0 || *fraction > 1)
            return {error("usage: " + command + " FRACTION (0 to 1)"), false, false};
        (command == "drop" ? plan.dropFraction : plan.corruptFraction) = *fraction;
        out = ok(command + " " + arg(1));
    } else if (command == "delay") {
        const auto ms = parseInteger(arg(1));
        // Accepts 0 to 60000 ms (one minute).
        if (argc != 1 || !ms || *ms < 0 || *ms > 60000) return {error("usage: delay MS (0 to 60000)"), false, false};
        plan.delayMs = int(*ms);
        out = ok("delay " + std::to_string(*ms));
    } else if (command == "exception") {
        // "clear" removes every injected rule. Otherwise each new rule is appended and earlier
        // ones are kept.
        if (argc == 1 && arg(1) == "clear") {
            plan.exceptions.clear();
            out = ok("exception clear");
        } else {
            const auto rule = parseExceptionRule(arg(1));
            if (argc != 1 || !rule) return {error("usage: exception REF[-REF][:CODE] | exception clear"), false, false};
            plan.exceptions.push_back(*rule);
            out = ok("exception " + describe(*rule));
        }
    } else if (command == "silent") {
        // With no argument, 0 ms is passed to silenceNow. The upper bound, 3600000 ms, is one
        // hour. The echo leaves out a zero: "silent" versus "silent 500".
        const auto ms = argc == 0 ? std::optional<long>(0) : parseInteger(arg(1));
        if (argc > 1 || !ms || *ms < 0 || *ms > 3600000) return {error("usage: silent [MS]"), false, false};
        plan.silenceNow(nowMs, int(*ms));
        out = ok("silent" + (*ms ? " " + std::to_string(*ms) : std::string()));
    } else if (command == "resume") {
        plan.resume();
        out = ok("resume");
    } else {
        // An unknown command is reported as an ERROR line but still returns through the normal
        // result.
        out = error("unknown command '" + command + "' (try help)");
    }
    return result;
}

std::string Simulator::helpText()
{
    std::string alarms;
    for (const char* name : alarmNames()) alarms += std::string(" ") + name;
    return "commands:\n"
           "  dump                      print the state dump\n"
           "  power-cycle               cycle the actuator's power (as SIGHUP)\n"
           "  selector remote|local|stop\n"
           "  alarm NAME|REF on|off     NAME one of:" + alarms + "\n"
           "  open | close | stop       the local push buttons (selector in local)\n"
           "  position PERCENT          put the valve there at once\n"
           "  analog PERCENT            analog input\n"
           "  obstruct PERCENT|off      an obstruction the valve cannot pass\n"
           "  set REF VALUE             store a coil or holding register value directly\n"
           "  tag TEXT                  store a tag name (40027 to 40032)\n"
           "  drop FRACTION | corrupt FRACTION | delay MS\n"
           "  exception REF[-REF][:CODE] | exception clear\n"
           "  silent [MS] | resume      stop answering (for MS milliseconds) / answer again\n"
           "  quit\n";
}

std::string Simulator::dump(std::int64_t nowMs)
{
    const ActuatorModel& m = actuator;
    std::ostringstream out;
    out << "# actuator-sim state dump\n";
    out << "format " << arrangementName(m.currentArrangement()) << "\n";
    out << "unit " << m.currentUnit() << "\n";
    out << "settings " << m.currentSettings().text() << "\n";
    out << "selector " << selectorName(m.currentSelector()) << "\n";
    out << "motion " << motionName(m.currentMotion()) << "\n";
    out << "position " << m.positionTenths() << "\n";
    out << "target " << m.targetTenths() << "\n";
    out << "torque " << m.torqueTenths() << "\n";
    out << "obstruction " << (m.obstructionTenths() ? std::to_string(*m.obstructionTenths()) : "none") << "\n";
    // Reflects the plan at nowMs, so a timed silence that has run out shows as "no".
    out << "silent " << (plan.isSilent(nowMs) ? "yes" : "no") << "\n";
    // The values the next power cycle would bring, read without cycling.
    const PowerCycleResult next = m.nextPowerCycle();
    out << "next-format " << arrangementName(next.arrangement) << "\n";
    out << "next-unit " << next.unit << "\n";
    out << "next-settings " << next.settings.text() << "\n";
    out << "counter requests " << count.requests << "\n";
    out << "counter foreign " << count.foreign << "\n";
    out << "counter ignored " << count.ignored << "\n";
    out << "counter exceptions " << count.exceptions << "\n";
    out << "counter replies " << count.replies << "\n";
    out << "counter dropped " << count.dropped << "\n";
    out << "counter corrupted " << count.corrupted << "\n";
    out << "counter delayed " << count.delayed << "\n";
    out << "counter unsent " << count.unsent << "\n";
    out << "counter bad-bytes " << count.badBytes << "\n";
    // Every table in this fixed order, each offset up to its size, with each value under its
    // six-digit reference.
    for (Table table : {Table::Coil, Table::DiscreteInput, Table::InputRegister, Table::HoldingRegister})
        for (int offset = 0; offset < m.tableSize(table); ++offset)
            out << sixDigit(table, offset) << " " << m.value(table, offset) << "\n";
    for (const auto& write : m.writeLog()) out << "write " << sixDigit(write.reference) << " " << write.value << "\n";
    // The "end" line marks the end of one dump when several units' dumps are printed one after
    // another.
    out << "end\n";
    return out.str();
}

}  // namespace actuatorsim
