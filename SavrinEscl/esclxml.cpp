/*
 * Builds the two XML documents by appending fixed markup and values in order. No XML library
 * checks the nesting, so each opening tag needs its closing one written by hand. Values from
 * outside, such as the model name, the host or a job's state, pass through element(), which
 * escapes them with xmlText(). The scanner's abilities are constants, the same for simplex and
 * duplex.
 */
#include "esclxml.h"

namespace savrinescl {

namespace {

const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char* kNamespaces = " xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\""
                          " xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"";
const char* kVersion = "2.63";

std::string element(const char* name, const std::string& text)
{
    // Only the text is escaped. The name goes into both tags as it stands, so it has to be a valid
    // element name without attributes.
    return std::string("<") + name + ">" + xmlText(text) + "</" + name + ">";
}

// One input source's capabilities: the feeder reads sheets up to A4 or
// Letter (in 1/300 inch: 2550 wide, 3508 long), in every mode and
// resolution the scanner has.
std::string inputCaps(const char* name)
{
    std::string x = std::string("<scan:") + name + ">";
    // At 300 units to the inch the smallest area is one inch square. 8.5 inches give the width
    // 2550 (Letter), and 297 mm / 25.4 * 300 gives the length 3508 (A4).
    x += "<scan:MinWidth>300</scan:MinWidth><scan:MaxWidth>2550</scan:MaxWidth>";
    x += "<scan:MinHeight>300</scan:MinHeight><scan:MaxHeight>3508</scan:MaxHeight>";
    x += "<scan:MaxScanRegions>1</scan:MaxScanRegions>";
    x += "<scan:SettingProfiles><scan:SettingProfile>";
    x += "<scan:ColorModes><scan:ColorMode>BlackAndWhite1</scan:ColorMode>"
         "<scan:ColorMode>Grayscale8</scan:ColorMode><scan:ColorMode>RGB24</scan:ColorMode></scan:ColorModes>";
    x += "<scan:ContentTypes><pwg:ContentType>Text</pwg:ContentType><pwg:ContentType>TextAndPhoto</pwg:ContentType>"
         "<pwg:ContentType>Photo</pwg:ContentType></scan:ContentTypes>";
    x += "<scan:DocumentFormats>";
    // The same three formats appear in two lists, under different element names; a format added to
    // one belongs in the other as well.
    for (const char* f : {"image/jpeg", "image/png", "application/pdf"})
        x += std::string("<pwg:DocumentFormat>") + f + "</pwg:DocumentFormat>";
    for (const char* f : {"image/jpeg", "image/png", "application/pdf"})
        x += std::string("<scan:DocumentFormatExt>") + f + "</scan:DocumentFormatExt>";
    x += "</scan:DocumentFormats>";
    x += "<scan:SupportedResolutions><scan:DiscreteResolutions>";
    // Each value stands for both axes, so 200 by 300 is not offered. The highest has to agree with
    // the optical maximum further down.
    for (const char* r : {"200", "300", "600"})
        x += std::string("<scan:DiscreteResolution><scan:XResolution>") + r + "</scan:XResolution><scan:YResolution>" +
             r + "</scan:YResolution></scan:DiscreteResolution>";
    x += "</scan:DiscreteResolutions></scan:SupportedResolutions>";
    x += "<scan:ColorSpaces><scan:ColorSpace>RGB</scan:ColorSpace></scan:ColorSpaces>";
    x += "</scan:SettingProfile></scan:SettingProfiles>";
    x += "<scan:SupportedIntents><scan:Intent>Document</scan:Intent><scan:Intent>TextAndGraphic</scan:Intent>"
         "<scan:Intent>Photo</scan:Intent><scan:Intent>Preview</scan:Intent></scan:SupportedIntents>";
    x += "<scan:MaxOpticalXResolution>600</scan:MaxOpticalXResolution>"
         "<scan:MaxOpticalYResolution>600</scan:MaxOpticalYResolution>";
    x += std::string("</scan:") + name + ">";
    return x;
}

} // namespace

std::string xmlText(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    // The byte is unsigned so that UTF-8 sequences, whose bytes are 0x80 and above, pass the test
    // against 0x20; as signed values they would be negative and dropped.
    for (unsigned char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (c >= 0x20 || c == '\t' || c == '\n')
                out += char(c);
        }
    }
    return out;
}

std::string capabilitiesXml(const DeviceIdentity& id, const std::string& uuid, const std::string& base)
{
    std::string x = kHeader;
    x += std::string("<scan:ScannerCapabilities") + kNamespaces + ">";
    x += element("pwg:Version", kVersion);
    x += element("pwg:MakeAndModel", id.makeAndModel);
    // While no serial number is known, the first eight characters of the uuid stand in for it.
    x += element("pwg:SerialNumber", id.serialNumber.empty() ? uuid.substr(0, 8) : id.serialNumber);
    x += element("scan:UUID", uuid);
    x += element("scan:AdminURI", base + "/");
    x += element("scan:IconURI", base + "/eSCL/ScannerIcon");
    x += "<scan:Adf>";
    x += inputCaps("AdfSimplexInputCaps");
    x += inputCaps("AdfDuplexInputCaps");
    x += "<scan:FeederCapacity>50</scan:FeederCapacity>";
    x += "<scan:AdfOptions><scan:AdfOption>DetectPaperLoaded</scan:AdfOption>"
         "<scan:AdfOption>Duplex</scan:AdfOption></scan:AdfOptions>";
    x += "</scan:Adf>";
    x += "</scan:ScannerCapabilities>\n";
    return x;
}

std::string statusXml(const ScanService::Status& st)
{
    std::string x = kHeader;
    x += std::string("<scan:ScannerStatus") + kNamespaces + ">";
    x += element("pwg:Version", kVersion);
    x += element("pwg:State", st.state);
    // Left out altogether when there is no feeder state, rather than sent empty.
    if (!st.adfState.empty())
        x += element("scan:AdfState", st.adfState);
    x += "<scan:Jobs>";
    for (const ScanService::JobView& j : st.jobs) {
        x += "<scan:JobInfo>";
        // A path without scheme or host, unlike the Location of a new job; it has to match what
        // EsclHandler::handle() takes apart.
        x += element("pwg:JobUri", "/eSCL/ScanJobs/" + j.uuid);
        x += element("pwg:JobUuid", j.uuid);
        x += element("scan:Age", std::to_string(j.ageSeconds));
        x += element("pwg:ImagesCompleted", std::to_string(j.imagesCompleted));
        x += element("pwg:ImagesToTransfer", std::to_string(j.imagesToTransfer));
        x += element("pwg:JobState", j.state);
        // The inner element is already markup, so the outer tags are added by hand: element()
        // would escape its angle brackets.
        x += "<pwg:JobStateReasons>" + element("pwg:JobStateReason", j.reason) + "</pwg:JobStateReasons>";
        x += "</scan:JobInfo>";
    }
    x += "</scan:Jobs>";
    x += "</scan:ScannerStatus>\n";
    return x;
}

} // namespace savrinescl
