// The signal-record query; see signalrecord.h.
#include "signalrecord.h"

#include <algorithm>
#include <cstring>

namespace
{
// One run at a time: the record of the current run, if the module sent one.
LsgSignalRecord gRecord;
bool gHaveRecord = false;
}

extern "C" void LsgHostSignalRecord(const LsgSignalRecord *record)
{
   if (!record)
      return;
   // A sender with a shorter record leaves the fields it does not know at zero.
   std::memset(&gRecord, 0, sizeof gRecord);
   std::memcpy(&gRecord, record, std::min<std::size_t>(record->size, sizeof gRecord));
   gRecord.size = sizeof gRecord;
   gHaveRecord = true;
}

void ClearSignalRecord()
{
   gHaveRecord = false;
}

bool TakeSignalRecord(LsgSignalRecord &record)
{
   if (!gHaveRecord)
      return false;
   record = gRecord;
   gHaveRecord = false;
   return true;
}
