#include "files/DayPage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;
// Below this a peak is as quiet as a mark is drawn; full scale is its top.
constexpr double QUIETEST_SHOWN_DBFS = -60.0;

std::string Formatted(const char* format, auto... values)
{
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string EscapedHtml(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A file name as one relative URL path segment: every byte outside the
// unreserved set percent-encoded, so that no name can be read as a scheme,
// a query or another folder.
std::string UrlSegment(std::string_view name)
{
    std::string url;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '_' || byte == '.' || byte == '~')
            url += c;
        else
            url += Formatted("%%%02X", static_cast<unsigned>(byte));
    }
    return url;
}

// A link to a file, as it goes into an attribute.
std::string Href(std::string_view relativeUrl)
{
    std::string quoted(1, '"');
    quoted += EscapedHtml(relativeUrl);
    quoted += '"';
    return quoted;
}

std::string DateText(std::string_view dayName)
{
    return std::string(dayName.substr(0, 4)) + '-' + std::string(dayName.substr(4, 2)) + '-'
        + std::string(dayName.substr(6, 2));
}

std::string TimeText(std::uint32_t secondOfDay)
{
    return Formatted("%02u:%02u:%02u", secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
}

std::string LengthText(double seconds)
{
    if (seconds < 60.0)
        return Formatted("%.1f s", seconds);
    const auto whole = static_cast<std::uint64_t>(seconds);
    if (whole < 3600)
        return Formatted(
            "%u min %02u s", static_cast<unsigned>(whole / 60), static_cast<unsigned>(whole % 60));
    return Formatted(
        "%u h %02u min", static_cast<unsigned>(whole / 3600), static_cast<unsigned>(whole / 60 % 60));
}

std::string SizeText(std::uint64_t bytes)
{
    if (bytes < 1000)
        return Formatted("%u bytes", static_cast<unsigned>(bytes));
    if (bytes < 1000 * 1000)
        return Formatted("%.1f kB", bytes / 1000.0);
    return Formatted("%.1f MB", bytes / (1000.0 * 1000.0));
}

std::string CountText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " recording" : " recordings");
}

// 0 for the quietest peak shown, 1 for full scale.
double Loudness(double peakDbfs)
{
    return std::clamp(1.0 - peakDbfs / QUIETEST_SHOWN_DBFS, 0.0, 1.0);
}

// Quiet marks are short and green, loud ones tall and red; silence is grey
// and low, and a file that could not be read is outlined only.
std::string MarkLook(const DayRecording& recording)
{
    if (!recording.measured)
        return "height:100%;background:transparent;border:1px dashed #777";
    if (!recording.peakDbfs)
        return "height:10%;background:#999";
    const double loudness = Loudness(*recording.peakDbfs);
    return Formatted(
        "height:%.0f%%;background:hsl(%.0f,80%%,42%%)", 20.0 + 80.0 * loudness, 120.0 * (1.0 - loudness));
}

std::string PeakText(const DayRecording& recording)
{
    if (!recording.measured)
        return "unknown";
    if (!recording.peakDbfs)
        return "silence";
    return Formatted("%.1f dBFS", *recording.peakDbfs);
}

std::string RowId(const DayRecording& recording)
{
    return "r-" + UrlSegment(recording.fileName);
}

std::string Mark(const DayRecording& recording)
{
    const std::string description = TimeText(recording.startSecondOfDay) + ", "
        + (recording.measured ? LengthText(recording.lengthSeconds) : "length unknown") + ", peak "
        + PeakText(recording);
    std::string target(1, '#');
    target += RowId(recording);
    return "<a class=\"mark\" href=" + Href(target)
        + Formatted(" data-start-seconds=\"%u\" data-length-seconds=\"%.3f\"", recording.startSecondOfDay,
            recording.lengthSeconds)
        + " title=" + Href(description)
        + Formatted(" style=\"left:%.4f%%;width:%.4f%%;",
            recording.startSecondOfDay / SECONDS_PER_DAY * 100.0,
            recording.lengthSeconds / SECONDS_PER_DAY * 100.0)
        + MarkLook(recording) + "\"></a>\n";
}

std::string Row(const DayRecording& recording)
{
    const std::string source = Href(UrlSegment(recording.fileName));
    return "<tr id=" + Href(RowId(recording)) + "><td>" + TimeText(recording.startSecondOfDay) + "</td><td>"
        + (recording.measured ? LengthText(recording.lengthSeconds) : "unknown") + "</td><td>"
        + PeakText(recording) + "</td><td>" + SizeText(recording.sizeBytes)
        + "</td><td><audio controls preload=\"none\" src=" + source + "></audio> <a href=" + source + ">"
        + EscapedHtml(recording.fileName) + "</a></td></tr>\n";
}

// One choice for the whole day and one for each hour, with the hour's count.
std::string ZoomChoices(const std::vector<DayRecording>& recordings)
{
    std::size_t perHour[24] = {};
    for (const DayRecording& recording : recordings)
        ++perHour[recording.startSecondOfDay / 3600 % 24];
    std::string choices = "<option value=\"day\">The whole day</option>\n";
    for (unsigned hour = 0; hour < 24; ++hour) {
        choices += Formatted("<option value=\"%u\">%02u:00 to %02u:00", hour, hour, (hour + 1) % 24);
        if (perHour[hour] != 0)
            choices += " (" + CountText(perHour[hour]) + ")";
        choices += "</option>\n";
    }
    return choices;
}

constexpr std::string_view PAGE_STYLE = R"(<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }
nav { display: flex; gap: 1.5em; margin-bottom: 1em; }
h1 { font-size: 1.5em; margin: 0.2em 0; }
table { border-collapse: collapse; margin-top: 1.5em; }
th, td { text-align: left; padding: 0.3em 0.8em; border-bottom: 1px solid #ddd; vertical-align: middle; }
td:nth-child(2), td:nth-child(3), td:nth-child(4) { text-align: right; white-space: nowrap; }
tr:target { background: #fff3c4; }
audio { vertical-align: middle; }
.timeline { position: relative; height: 80px; margin: 0.5em 0 2em; background: #f3f5f7;
  border: 1px solid #bbb; overflow: hidden; }
.mark { position: absolute; bottom: 0; min-width: 3px; box-sizing: border-box; }
.mark:hover, .mark:focus { outline: 2px solid #000; z-index: 1; }
.tick { position: absolute; top: 0; bottom: 0; border-left: 1px solid #d5d9de; font-size: 0.75em;
  color: #555; padding-left: 2px; pointer-events: none; }
</style>
)";

// Places the marks and the ticks for the span chosen: the whole day or one
// hour of it, which a link can ask for as #hour-H. The marks' day positions
// are in the page itself too, so that it reads the same without the script.
constexpr std::string_view DAY_PAGE_SCRIPT = R"(<script>
(function () {
  var timeline = document.getElementById('timeline');
  var zoom = document.getElementById('zoom');
  function pad(n) { return (n < 10 ? '0' : '') + n; }
  function show() {
    var from = zoom.value === 'day' ? 0 : Number(zoom.value) * 3600;
    var span = zoom.value === 'day' ? 86400 : 3600;
    var step = zoom.value === 'day' ? 3 * 3600 : 10 * 60;
    timeline.querySelectorAll('.tick').forEach(function (tick) { tick.remove(); });
    for (var at = from; at < from + span; at += step) {
      var tick = document.createElement('div');
      tick.className = 'tick';
      tick.style.left = ((at - from) / span * 100) + '%';
      tick.textContent = pad(Math.floor(at / 3600)) + ':' + pad(Math.floor(at / 60) % 60);
      timeline.insertBefore(tick, timeline.firstChild);
    }
    timeline.querySelectorAll('.mark').forEach(function (mark) {
      var start = Number(mark.dataset.startSeconds);
      var length = Number(mark.dataset.lengthSeconds);
      mark.hidden = start >= from + span || start + length < from;
      mark.style.left = ((start - from) / span * 100) + '%';
      mark.style.width = (length / span * 100) + '%';
    });
  }
  var asked = /^#hour-([0-9]{1,2})$/.exec(location.hash);
  if (asked && Number(asked[1]) < 24)
    zoom.value = String(Number(asked[1]));
  zoom.addEventListener('change', show);
  show();
})();
</script>
)";

std::string PageStart(const std::string& title)
{
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
        + EscapedHtml(title) + "</title>\n" + std::string(PAGE_STYLE) + "</head>\n<body>\n";
}

std::string DayLink(
    const std::string& dayName, const char* rel, const char* arrowBefore, const char* arrowAfter)
{
    if (dayName.empty())
        return "<span></span>";
    return std::string("<a rel=\"") + rel
        + "\" href=" + Href("../" + UrlSegment(dayName) + "/" + std::string(PAGE_NAME)) + ">" + arrowBefore
        + EscapedHtml(DateText(dayName)) + arrowAfter + "</a>";
}

double TotalLengthSeconds(const std::vector<DayRecording>& recordings)
{
    double total = 0.0;
    for (const DayRecording& recording : recordings)
        total += recording.lengthSeconds;
    return total;
}

}

std::string DayPageHtml(
    std::string_view dayName, const std::vector<DayRecording>& recordings, const DayNeighbours& neighbours)
{
    const std::string date = DateText(dayName);
    std::string page = PageStart("Recordings of " + date);
    page += "<nav>" + DayLink(neighbours.previousDay, "prev", "&larr; ", "") + "<a href=\"../"
        + std::string(PAGE_NAME) + "\">All days</a>" + DayLink(neighbours.nextDay, "next", "", " &rarr;")
        + "</nav>\n";
    page += "<h1>Recordings of " + EscapedHtml(date) + "</h1>\n";
    page += "<p>" + CountText(recordings.size()) + ", " + LengthText(TotalLengthSeconds(recordings))
        + " in all.</p>\n";
    page += "<p><label for=\"zoom\">Show</label> <select id=\"zoom\">\n" + ZoomChoices(recordings)
        + "</select></p>\n";
    page += "<div id=\"timeline\" class=\"timeline\">\n";
    for (const DayRecording& recording : recordings)
        page += Mark(recording);
    page += "</div>\n";
    page += "<table>\n<thead><tr><th>Start</th><th>Length</th><th>Peak</th><th>Size</th><th>Listen</th></"
            "tr></thead>\n"
            "<tbody>\n";
    for (const DayRecording& recording : recordings)
        page += Row(recording);
    page += "</tbody>\n</table>\n" + std::string(DAY_PAGE_SCRIPT) + "</body>\n</html>\n";
    return page;
}

std::string BaseIndexHtml(const std::vector<DaySummary>& days)
{
    std::vector<DaySummary> newestFirst = days;
    std::sort(newestFirst.begin(), newestFirst.end(),
        [](const DaySummary& a, const DaySummary& b) { return a.dayName > b.dayName; });
    std::string page = PageStart("Recordings");
    page += "<h1>Recordings</h1>\n";
    if (newestFirst.empty())
        page += "<p>No recordings yet.</p>\n";
    page
        += "<table>\n<thead><tr><th>Day</th><th>Recordings</th><th>Total length</th></tr></thead>\n<tbody>\n";
    for (const DaySummary& day : newestFirst) {
        page += "<tr><td><a href=" + Href(UrlSegment(day.dayName) + "/" + std::string(PAGE_NAME)) + ">"
            + EscapedHtml(DateText(day.dayName)) + "</a></td><td>" + std::to_string(day.recordingCount)
            + "</td><td>" + LengthText(day.totalLengthSeconds) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n</body>\n</html>\n";
    return page;
}
