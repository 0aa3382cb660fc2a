// A line of any kind made and appended to the record.
#include "record/record_writer.h"

#include <cstdio>

#include "record/attempt_record.h"
#include "record/program.h"

// Fixes once what the record's lines share, then makes each line and hands it to the platform to
// append. Starting copies the setup, host name and catalogue digest into the writer, and writing
// reads them back from there. The line is made in the writer's own buffer, so calls on one writer
// must not overlap.
void StartRecordWriter(RecordWriter* writer, const RecordWriterSetup& setup) {
    writer->Setup = setup;
    if (!setup.Platform->HostName(setup.Context, writer->Host, sizeof writer->Host))
        std::snprintf(writer->Host, sizeof writer->Host, "unknown");
    // Ends the name even where the platform filled the whole buffer, since it is passed on as a
    // plain char pointer.
    writer->Host[sizeof writer->Host - 1] = '\0';
    CatalogueDigestText(writer->Catalogue);
}

bool WriteRecordLine(RecordWriter* writer, const char* station, const char* label, const RecordLineKind& kind,
                     const void* facts, char failure[RecordFailureSize]) {
    const RecordWriterSetup& setup = writer->Setup;
    char fresh[RecordIdSize];
    const char* id = fresh;
    uint8_t random[16];
    // A kind with RecordIdOf draws no random bytes; a null id stops the line before it is made.
    if (kind.RecordIdOf) id = kind.RecordIdOf(facts);
    else if (setup.Platform->RandomBytes(setup.Context, random)) FormatRecordId(random, fresh);
    else id = nullptr;
    if (!id) {
        std::snprintf(failure, RecordFailureSize, "cannot be written: the system gave no random number for the line's id");
        return false;
    }
    const RecordContext context = {
        .RecordId = id,
        .Host = writer->Host,
        .Station = station,
        .Label = label,
        .ProgramName = setup.ProgramName,
        .ProgramVersion = ProgramVersionNumber(),
        .ProgramBuild = ProgramBuild,
        .Catalogue = writer->Catalogue,
        .Operator = setup.Operator,
        .Lot = setup.Lot,
        .WorkOrder = setup.WorkOrder,
        .Format = 0,
        .Simulated = setup.Simulated,
        .Kind = nullptr,
    };
    const size_t n = FormatLine(context, kind, facts, writer->Line, sizeof writer->Line);
    if (n == 0) {
        std::snprintf(failure, RecordFailureSize, "cannot be written: the %s does not fit a record line", kind.What);
        return false;
    }
    // Leaves an empty text where the append writes none.
    failure[0] = '\0';
    return setup.Platform->AppendLine(setup.Context, writer->Line, n, failure, RecordFailureSize);
}
