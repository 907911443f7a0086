// The room figures as people read them and as tools take them: a table per response
// (bands as columns, figures as rows) and the "lsg-room" JSON report. lsg-room prints and
// writes them after every response has been measured.
#ifndef LSG_ROOM_ROOMREPORT_H
#define LSG_ROOM_ROOMREPORT_H

#include "roomfigures.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lsg
{

extern const char *const kRoomFormatName;   // "lsg-room"
const int kRoomFormatVersion = 1;

// What the figures were measured with, for the report's "settings".
nlohmann::json RoomSettings(BandSet set);

// One response's figures: {"origin_s", "bands": [...], "broadband": {...}}; a value that
// could not be measured is null, with its flag beside it. The analysis report holds one
// of these for every response and average.
nlohmann::json RoomFiguresJson(const RoomResponse &response);

// {"format", "version", "settings", "responses": [...], "average": {...}}; a value that
// could not be measured is null, with its flag beside it.
nlohmann::json RoomReport(const std::vector<RoomResponse> &responses, const RoomAverage &average, BandSet set);

// The table of one response: a header naming the file and channel, then one row a figure
// with a column a band and the broadband one; "-" where a value is null, the flags below.
std::string RoomTable(const RoomResponse &response);

// The average's table and its single numbers.
std::string RoomAverageTable(const RoomAverage &average, std::size_t responses);

}  // namespace lsg

#endif
