// zepran-record-facts FILE: what the record's reader takes from each line
// of FILE, one JSON object a line, for the end-to-end test that holds the
// database's typed columns against it: {"record":false,"why":...} for a
// line that is no record; else "key" and "keyed_by_line" and, by the
// attempt table's column names, each fact (times in milliseconds since
// 1970, null where the line has none). Test-only; not installed.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "record/outcomes.h"
#include "recordread/line_reader.h"
#include "recordread/record_key.h"

namespace {
using nlohmann::json;

json Of(const TextFact& t) { return t ? json(std::string(*t)) : json(nullptr); }
template <typename N>
json Of(const std::optional<N>& n) {
    return n ? json(*n) : json(nullptr);
}
json Word(const DeviceFact& d, uint16_t n) { return d.Known ? json(n) : json(nullptr); }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: zepran-record-facts FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "zepran-record-facts: " << argv[1] << " cannot be read\n";
        return 1;
    }
    RecordLineReader reader;
    std::string line;
    while (std::getline(in, line)) {
        RecordFacts f;
        if (!reader.Read(line, f)) {
            std::cout << json{{"record", false}, {"why", reader.Why()}}.dump() << "\n";
            continue;
        }
        const RecordKey key = KeyOf(f.RecordId, WithoutLineEnd(line));
        char keyText[RecordKeyTextSize];
        FormatRecordKey(key, keyText);
        const json columns = {
            {"record_id", keyText},
            {"keyed_by_line", IsKeyedByLine(key)},
            {"format", f.Format},
            {"host", Of(f.Host)},
            {"station", std::string(f.Station)},
            {"label", Of(f.Label)},
            {"adapter_serial", Of(f.AdapterSerial)},
            {"started", f.StartedMs},
            {"ended", f.EndedMs},
            {"outcome", f.Outcome},
            {"outcome_class", OutcomeClassName(OutcomeClassOf(f.Outcome))},
            {"cause", Of(f.Cause)},
            {"number1", Word(f.Device, f.Device.Number1)},
            {"number2", Word(f.Device, f.Device.Number2)},
            {"hardware_id", Of(f.Device.HardwareId)},
            {"bootloader_id", Of(f.Device.BootloaderId)},
            {"software_version", Of(f.Device.SoftwareVersion)},
            {"id_text", Of(f.Device.IdText)},
            {"image_name", Of(f.Image.Name)},
            {"image_version", Of(f.Image.Version)},
            {"image_sha256", Of(f.Image.Sha256)},
            {"bridged", f.Bridged},
            {"program_name", Of(f.ProgramName)},
            {"program_version", Of(f.ProgramVersion)},
            {"program_build", Of(f.ProgramBuild)},
            {"catalogue", Of(f.Catalogue)},
            {"percent", Of(f.Percent)},
            {"records_sent", Of(f.RecordsSent)},
            {"retries", Of(f.Retries)},
            {"seconds", f.Seconds},
            {"operator", Of(f.Operator)},
            {"lot", Of(f.Lot)},
            {"work_order", Of(f.WorkOrder)},
        };
        std::cout << json{{"record", true}, {"columns", columns}}.dump() << "\n";
    }
    return std::cout.flush() ? 0 : 1;
}
