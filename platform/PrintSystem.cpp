/*
 * Lists the CUPS destinations as plain structs and sends PDF files to them, behind an interface
 * whose implementation can be replaced. PrintSystem picks the installed service or the built-in
 * CUPS one. A destination's name made by Destinations is the key SubmitPdf takes apart and looks
 * up again, so the two must agree on its form. Both check that the library is present before
 * calling CUPS.
 */
#include "platform/PrintSystem.h"

#include <cups/cups.h>

namespace plat {

namespace {

// A resolution in dots per inch from the printer's default, else 300.
void DefaultResolution(cups_dest_t* dest, cups_dinfo_t* info, PrintDestination& out) {
    ipp_attribute_t* attr = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution");
    if (!attr || ippGetValueTag(attr) != IPP_TAG_RESOLUTION)
        return;
    int y = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    int x = ippGetResolution(attr, 0, &y, &units);
    if (units == IPP_RES_PER_CM) {
        // Per centimetre to per inch, rounded: 118 becomes 299.72 and then 300.
        x = int(x * 2.54 + 0.5);
        y = int(y * 2.54 + 0.5);
    }
    // Anything outside what printers do is taken as unknown.
    if (x >= 72 && x <= 4800 && y >= 72 && y <= 4800) {
        out.dpiX = x;
        out.dpiY = y;
    }
}

PrintMedia FromSize(const cups_size_t& s) {
    PrintMedia m;
    m.name = s.media;
    m.width = s.width;
    m.length = s.length;
    m.left = s.left;
    m.top = s.top;
    m.right = s.right;
    m.bottom = s.bottom;
    return m;
}

class CCupsPrintSystem : public IPrintSystem {
public:
    std::vector<PrintDestination> Destinations() override {
        std::vector<PrintDestination> out;
        if (!CupsLibraryPresent())
            return out;
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        for (int i = 0; i < count; ++i) {
            cups_dest_t* dest = &dests[i];
            cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
            // Without this record the destination's sizes cannot be asked for, so it is left out.
            if (!info)
                continue;
            PrintDestination d;
            // An instance is a named set of options for a printer; it is joined with a slash, as
            // in "office/draft".
            d.name = dest->instance ? std::string(dest->name) + "/" + dest->instance : dest->name;
            if (const char* text = cupsGetOption("printer-info", dest->num_options, dest->options))
                d.info = text;
            cups_size_t size = {};
            const bool hasDefault = cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) != 0;
            const int mediaCount = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest, info, 0);
            for (int k = 0; k < mediaCount; ++k) {
                cups_size_t s = {};
                if (!cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, dest, info, k, 0, &s))
                    continue;
                // The index is taken before the push, from what was kept and not from k: if size 0
                // could not be read and size 1 is the default, defaultMedia is 0.
                if (hasDefault && std::string(s.media) == size.media)
                    d.defaultMedia = d.media.size();
                d.media.push_back(FromSize(s));
            }
            // With no size listed, the default alone is offered, and defaultMedia, still 0, points
            // at it.
            if (d.media.empty() && hasDefault)
                d.media.push_back(FromSize(size));
            DefaultResolution(dest, info, d);
            cupsFreeDestInfo(info);
            if (!d.media.empty())
                out.push_back(std::move(d));
        }
        // Freed last, since `dest` points into this array; the results hold their own copies of
        // the strings.
        cupsFreeDests(count, dests);
        return out;
    }

    bool SubmitPdf(const std::string& destination, const std::string& pdfPath, const std::string& title,
                   std::string& error) override {
        std::string name = destination, instance;
        // Splits at the first slash: "office/draft" gives the printer "office" and the instance
        // "draft". Without a slash the instance stays empty and is passed as null.
        if (const size_t slash = name.find('/'); slash != std::string::npos) {
            instance = name.substr(slash + 1);
            name.resize(slash);
        }
        if (!CupsLibraryPresent()) {
            error = "printing is not available (libcups.so.2 cannot be loaded)";
            return false;
        }
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        cups_dest_t* dest = cupsGetDest(name.c_str(), instance.empty() ? nullptr : instance.c_str(), count, dests);
        // The destination's saved options go with the job. CUPS numbers jobs from 1 and returns 0
        // on failure, so 0 also serves for a destination not found.
        const int job = dest ? cupsPrintFile2(CUPS_HTTP_DEFAULT, dest->name, pdfPath.c_str(), title.c_str(),
                                               dest->num_options, dest->options)
                             : 0;
        if (job <= 0)
            error = dest ? cupsLastErrorString() : "no such printer";
        cupsFreeDests(count, dests);
        return job > 0;
    }
};

CCupsPrintSystem& CupsPrintSystem() {
    static CCupsPrintSystem system;
    return system;
}

// Not owned: whoever installs a service keeps it alive until another takes its place.
IPrintSystem* g_installed = nullptr;

}  // namespace

IPrintSystem& PrintSystem() { return g_installed ? *g_installed : CupsPrintSystem(); }

IPrintSystem* SetPrintSystem(IPrintSystem* service) {
    // Handing the returned pointer back to this function restores the earlier state, null
    // included.
    IPrintSystem* previous = g_installed;
    g_installed = service;
    return previous;
}

}  // namespace plat
