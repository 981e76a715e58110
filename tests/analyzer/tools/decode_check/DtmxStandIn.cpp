// Stands in for the reader under test. Keys of the "Dtmx" section choose what it does:
//   raise = <event name>   throws TException of that event
//   fail = <text>          throws std::runtime_error
// otherwise it returns {"scan": [rows, columns, channels] or null, "section": {...}}.
#include "Pexandro/exceptions/exceptions.h"
#include "tools/decode_check/DtmxModule.h"

#include <stdexcept>

namespace {

using Pexandro::pyjson::Json;

Json get_dtmx(const cv::Mat* scan, const Pexandro::tools::dtmx::Section& section)
{
    Json seen = Json::object();
    for (const auto& [key, value] : section) {
        if (key == "raise")
            throw Pexandro::TException(*Pexandro::TEvent::byName(value));
        if (key == "fail")
            throw std::runtime_error(value);
        seen[key] = value;
    }
    Json result = Json::object();
    result["scan"] = scan ? Json { scan->rows, scan->cols, scan->channels() } : Json();
    result["section"] = seen;
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) Pexandro::tools::dtmx::GetDtmx pexandro_dtmx_get_dtmx()
{
    return &get_dtmx;
}
