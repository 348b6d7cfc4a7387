#include "platform/PrintSystem.h"

#include <cups/cups.h>
#include <dlfcn.h>

#include <type_traits>

namespace plat {

namespace {

// The print library is opened when printing is first asked for: it and the
// many libraries it brings (network, security, service discovery) are not
// loaded at every start of the program.
struct CupsLibrary {
    decltype(&cupsGetDests2) getDests2 = nullptr;
    decltype(&cupsGetDest) getDest = nullptr;
    decltype(&cupsFreeDests) freeDests = nullptr;
    decltype(&cupsCopyDestInfo) copyDestInfo = nullptr;
    decltype(&cupsFreeDestInfo) freeDestInfo = nullptr;
    decltype(&cupsGetOption) getOption = nullptr;
    decltype(&cupsGetDestMediaDefault) getDestMediaDefault = nullptr;
    decltype(&cupsGetDestMediaCount) getDestMediaCount = nullptr;
    decltype(&cupsGetDestMediaByIndex) getDestMediaByIndex = nullptr;
    decltype(&cupsFindDestDefault) findDestDefault = nullptr;
    decltype(&ippGetValueTag) getValueTag = nullptr;
    decltype(&ippGetResolution) getResolution = nullptr;
    decltype(&cupsPrintFile2) printFile2 = nullptr;
    decltype(&cupsLastErrorString) lastErrorString = nullptr;
};

// Null when the library or one of its functions is missing.
const CupsLibrary* Cups() {
    static const CupsLibrary* const library = []() -> const CupsLibrary* {
        void* handle = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        static CupsLibrary l;
        bool all = true;
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            all = all && function;
        };
        bind(l.getDests2, "cupsGetDests2");
        bind(l.getDest, "cupsGetDest");
        bind(l.freeDests, "cupsFreeDests");
        bind(l.copyDestInfo, "cupsCopyDestInfo");
        bind(l.freeDestInfo, "cupsFreeDestInfo");
        bind(l.getOption, "cupsGetOption");
        bind(l.getDestMediaDefault, "cupsGetDestMediaDefault");
        bind(l.getDestMediaCount, "cupsGetDestMediaCount");
        bind(l.getDestMediaByIndex, "cupsGetDestMediaByIndex");
        bind(l.findDestDefault, "cupsFindDestDefault");
        bind(l.getValueTag, "ippGetValueTag");
        bind(l.getResolution, "ippGetResolution");
        bind(l.printFile2, "cupsPrintFile2");
        bind(l.lastErrorString, "cupsLastErrorString");
        return all ? &l : nullptr;
    }();
    return library;
}

// A resolution in dots per inch from the printer's default, else 300.
void DefaultResolution(const CupsLibrary& cups, cups_dest_t* dest, cups_dinfo_t* info, PrintDestination& out) {
    ipp_attribute_t* attr = cups.findDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution");
    if (!attr || cups.getValueTag(attr) != IPP_TAG_RESOLUTION)
        return;
    int y = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    int x = cups.getResolution(attr, 0, &y, &units);
    if (units == IPP_RES_PER_CM) {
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
        const CupsLibrary* library = Cups();
        if (!library)
            return out;
        const CupsLibrary& cups = *library;
        cups_dest_t* dests = nullptr;
        const int count = cups.getDests2(CUPS_HTTP_DEFAULT, &dests);
        for (int i = 0; i < count; ++i) {
            cups_dest_t* dest = &dests[i];
            cups_dinfo_t* info = cups.copyDestInfo(CUPS_HTTP_DEFAULT, dest);
            if (!info)
                continue;
            PrintDestination d;
            d.name = dest->instance ? std::string(dest->name) + "/" + dest->instance : dest->name;
            if (const char* text = cups.getOption("printer-info", dest->num_options, dest->options))
                d.info = text;
            cups_size_t size = {};
            const bool hasDefault = cups.getDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) != 0;
            const int mediaCount = cups.getDestMediaCount(CUPS_HTTP_DEFAULT, dest, info, 0);
            for (int k = 0; k < mediaCount; ++k) {
                cups_size_t s = {};
                if (!cups.getDestMediaByIndex(CUPS_HTTP_DEFAULT, dest, info, k, 0, &s))
                    continue;
                if (hasDefault && std::string(s.media) == size.media)
                    d.defaultMedia = d.media.size();
                d.media.push_back(FromSize(s));
            }
            if (d.media.empty() && hasDefault)
                d.media.push_back(FromSize(size));
            DefaultResolution(cups, dest, info, d);
            cups.freeDestInfo(info);
            if (!d.media.empty())
                out.push_back(std::move(d));
        }
        cups.freeDests(count, dests);
        return out;
    }

    bool SubmitPdf(const std::string& destination, const std::string& pdfPath, const std::string& title,
                   std::string& error) override {
        std::string name = destination, instance;
        if (const size_t slash = name.find('/'); slash != std::string::npos) {
            instance = name.substr(slash + 1);
            name.resize(slash);
        }
        const CupsLibrary* library = Cups();
        if (!library) {
            error = "printing is not available (libcups.so.2 cannot be loaded)";
            return false;
        }
        const CupsLibrary& cups = *library;
        cups_dest_t* dests = nullptr;
        const int count = cups.getDests2(CUPS_HTTP_DEFAULT, &dests);
        cups_dest_t* dest = cups.getDest(name.c_str(), instance.empty() ? nullptr : instance.c_str(), count, dests);
        const int job = dest ? cups.printFile2(CUPS_HTTP_DEFAULT, dest->name, pdfPath.c_str(), title.c_str(),
                                               dest->num_options, dest->options)
                             : 0;
        if (job <= 0)
            error = dest ? cups.lastErrorString() : "no such printer";
        cups.freeDests(count, dests);
        return job > 0;
    }
};

CCupsPrintSystem& CupsPrintSystem() {
    static CCupsPrintSystem system;
    return system;
}

IPrintSystem* g_installed = nullptr;

}  // namespace

IPrintSystem& PrintSystem() { return g_installed ? *g_installed : CupsPrintSystem(); }

IPrintSystem* SetPrintSystem(IPrintSystem* service) {
    IPrintSystem* previous = g_installed;
    g_installed = service;
    return previous;
}

}  // namespace plat
