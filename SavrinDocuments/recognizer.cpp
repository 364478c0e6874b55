#include "recognizer.h"

#include <tesseract/baseapi.h>

#include "documentpage.h"
#include "documentwriter.h"

namespace savrin {

QString recognitionDataPath()
{
    return QString();
}

bool validRecognitionLanguages(const QString&)
{
    return false;
}

Recognizer::Recognizer() = default;
Recognizer::~Recognizer() = default;

bool Recognizer::init(const QString&, QString* error)
{
    if (error)
        *error = "recognition: not implemented yet";
    return false;
}

bool Recognizer::recognize(const DocumentPage&, std::vector<RecognizedWord>&, const std::atomic<bool>*, QString* error)
{
    if (error)
        *error = "recognition: not implemented yet";
    return false;
}

bool checkRecognitionLanguages(const QString&, QString* error)
{
    if (error)
        *error = "recognition: not implemented yet";
    return false;
}

QStringList installedRecognitionLanguages()
{
    return {};
}

} // namespace savrin
