/*
 * Asks the operator what to save and how, and turns the answer into a SaveRequest. The dialog
 * fills its widgets from a starting request; a change of format, compression, text recognition or
 * split runs formatChanged, which adjusts the options on offer and the note below the file name.
 * The save button goes through confirm, which checks the result of request() and closes the dialog
 * only when it is usable. The request itself then works out the document's path and the rules for
 * sorting its pages, also for requests that did not come from the dialog.
 */
#include "savedialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The text is UTF-8 and is decoded when the list is filled; the format travels as the item's data,
// so the wording can change freely.
struct FormatChoice {
    savrin::DocumentFormat format;
    const char* text;
};

// The first entry is also the fallback: a starting format not found in the list selects PDF.
// Otherwise the order only decides how the choices are shown.
const FormatChoice kFormats[] = {
    {savrin::DocumentFormat::Pdf, "PDF 文档（*.pdf）"},
    {savrin::DocumentFormat::Tiff, "多页 TIFF（*.tif）"},
    {savrin::DocumentFormat::Png, "PNG 图像，每页一个文件（*.png）"},
    {savrin::DocumentFormat::Jpeg, "JPEG 图像，每页一个文件（*.jpg）"},
    {savrin::DocumentFormat::Bmp, "BMP 图像，每页一个文件（*.bmp）"},
};

QString languageName(const QString& code)
{
    if (code == QLatin1String("chi_sim"))
        return QStringLiteral("简体中文");
    if (code == QLatin1String("chi_tra"))
        return QStringLiteral("繁体中文");
    if (code == QLatin1String("eng"))
        return QStringLiteral("英文");
    // A language without a name here is still offered, labelled with its bare code.
    return code;
}

} // namespace

QString SaveRequest::path() const
{
    // Works on the name alone and does not look at the disk; confirm() is what checks that the
    // folder exists.
    QString name = fileName.trimmed();
    const QString suffix = savrin::documentFormatSuffix(format);
    // The longer spellings are accepted too, so "a.jpeg" or "a.tiff" does not gain a second
    // ending. The ending of another format does not count: "a.jpg" saved as PDF still gets the PDF
    // ending.
    const bool hasSuffix = name.endsWith(suffix, Qt::CaseInsensitive) ||
                           (format == savrin::DocumentFormat::Jpeg && name.endsWith(".jpeg", Qt::CaseInsensitive)) ||
                           (format == savrin::DocumentFormat::Tiff && name.endsWith(".tiff", Qt::CaseInsensitive));
    if (!hasSuffix)
        name += suffix;
    // One document is the first of its series: "{n}" is 1, "{barcode}" empty.
    if (sheetRules().split == savrin::SplitRule::None && savrin::documentFileNameHasFields(name))
        name = savrin::documentFileName(name, 1, QString());
    // QDir::filePath returns an absolute file name unchanged and ignores the folder, so fileName
    // must be free of a path, which both confirm() and Profile::fileNameAt() see to by their
    // treatment of "/".
    return QDir(folder).filePath(name);
}

savrin::SheetRules SaveRequest::sheetRules() const
{
    savrin::SheetRules rules;
    rules.blankPages = leaveOutBlank ? savrin::BlankPageRule::Skip : savrin::BlankPageRule::Keep;
    rules.rotateAutomatically = rotateAutomatically;
    // One-page formats cannot be split. The rule is dropped here as well as in request(), because
    // a request built from a profile carries its split unchanged. path() asks this method for the
    // same reason: a PNG name with "{n}" is filled in at once.
    rules.split = savrin::documentFormatIsMultiPage(format) ? split : savrin::SplitRule::None;
    return rules;
}

// Builds the widgets from `start` and wires them up at the end. Options that need data not
// installed are shown disabled and unticked, whatever `start` says.
SaveDialog::SaveDialog(const SaveRequest& start, int selectedPages, int allPages,
                       const QStringList& installedLanguages, bool orientationInstalled, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SaveDialog"));
    setWindowTitle(QStringLiteral("保存文档"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    QGroupBox* pages = new QGroupBox(QStringLiteral("页面"), this);
    _selected = new QRadioButton(QStringLiteral("选中的页（%1 页）").arg(selectedPages), pages);
    _all = new QRadioButton(QStringLiteral("全部页（%1 页）").arg(allPages), pages);
    _selected->setObjectName(QStringLiteral("radioButton_SelectedPages"));
    _all->setObjectName(QStringLiteral("radioButton_AllPages"));
    // With nothing selected this choice is disabled and the dialog starts on all pages, even when
    // the starting request asked for the selection.
    _selected->setEnabled(selectedPages > 0);
    (start.selectedOnly && selectedPages > 0 ? _selected : _all)->setChecked(true);
    _leaveOutBlank = new QCheckBox(QStringLiteral("略去空白页（在页面栏中显示为灰色，可逐页恢复）"), pages);
    _leaveOutBlank->setObjectName(QStringLiteral("checkBox_LeaveOutBlank"));
    _leaveOutBlank->setChecked(start.leaveOutBlank);
    // Connected after the box got its starting state, so opening the dialog emits nothing; the
    // signal reports only changes made from here on.
    connect(_leaveOutBlank, &QCheckBox::toggled, this, &SaveDialog::leaveOutBlankChanged);
    _rotate = new QCheckBox(orientationInstalled ? QStringLiteral("自动转正页面（按文字方向；手动旋转过的页保持不变）")
                                                 : QStringLiteral("自动转正页面（未安装文字方向数据）"),
                            pages);
    _rotate->setObjectName(QStringLiteral("checkBox_RotateAutomatically"));
    _rotate->setEnabled(orientationInstalled);
    _rotate->setChecked(start.rotateAutomatically && orientationInstalled);
    if (!orientationInstalled)
        _rotate->setToolTip(QStringLiteral("未安装文字方向数据（osd.traineddata）"));
    _split = new QComboBox(pages);
    _split->setObjectName(QStringLiteral("comboBox_Split"));
    _split->addItem(QStringLiteral("不分割"), int(savrin::SplitRule::None));
    _split->addItem(QStringLiteral("在空白分隔页处分为多个文档"), int(savrin::SplitRule::BlankSheet));
    _split->addItem(QStringLiteral("在带条码或二维码的分隔页处分为多个文档"), int(savrin::SplitRule::Barcode));
    // findData gives -1 for an unknown rule, and qMax turns that into the first entry, no split.
    // The enumeration value is the item's data, so request() does not depend on the order of the
    // entries.
    _split->setCurrentIndex(qMax(0, _split->findData(int(start.split))));
    _splitLabel = new QLabel(QStringLiteral("分割："), pages);
    QVBoxLayout* pagesLayout = new QVBoxLayout(pages);
    QHBoxLayout* scope = new QHBoxLayout;
    scope->addWidget(_selected);
    scope->addWidget(_all);
    scope->addStretch(1);
    pagesLayout->addLayout(scope);
    pagesLayout->addWidget(_leaveOutBlank);
    pagesLayout->addWidget(_rotate);
    QHBoxLayout* splitRow = new QHBoxLayout;
    splitRow->addWidget(_splitLabel);
    splitRow->addWidget(_split, 1);
    pagesLayout->addLayout(splitRow);

    QGroupBox* formatBox = new QGroupBox(QStringLiteral("格式"), this);
    QFormLayout* form = new QFormLayout(formatBox);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _format = new QComboBox(formatBox);
    _format->setObjectName(QStringLiteral("comboBox_Format"));
    for (const FormatChoice& f : kFormats)
        _format->addItem(QString::fromUtf8(f.text), int(f.format));
    _format->setCurrentIndex(qMax(0, _format->findData(int(start.format))));
    form->addRow(QStringLiteral("文件格式："), _format);

    _quality = new QSpinBox(formatBox);
    _quality->setObjectName(QStringLiteral("spinBox_Quality"));
    // The range must come before the value: a spin box starts with 0 to 99 and would cut a quality
    // of 100 down to 99.
    _quality->setRange(1, 100);
    _quality->setValue(start.jpegQuality);
    _quality->setSuffix(QStringLiteral(" %"));
    _qualityLabel = new QLabel(QStringLiteral("JPEG 质量："), formatBox);
    form->addRow(_qualityLabel, _quality);

    _lossless = new QCheckBox(QStringLiteral("无损压缩（文件较大）"), formatBox);
    _lossless->setObjectName(QStringLiteral("checkBox_Lossless"));
    _lossless->setChecked(start.lossless);
    form->addRow(QString(), _lossless);

    _searchable = new QCheckBox(QStringLiteral("可搜索文字（文字识别，较慢）"), formatBox);
    _searchable->setObjectName(QStringLiteral("checkBox_Searchable"));
    // Without recognition data the box is cleared as well as disabled, so a request for searchable
    // text cannot slip through from `start`.
    _searchable->setChecked(start.searchable && !installedLanguages.isEmpty());
    _searchable->setEnabled(!installedLanguages.isEmpty());
    if (installedLanguages.isEmpty())
        _searchable->setToolTip(QStringLiteral("未安装文字识别数据"));
    form->addRow(QString(), _searchable);

    QWidget* languages = new QWidget(formatBox);
    QHBoxLayout* languagesLayout = new QHBoxLayout(languages);
    languagesLayout->setContentsMargins(0, 0, 0, 0);
    // "chi_sim+eng" becomes two codes. An empty string gives an empty list, which below stands for
    // the default choice of simplified Chinese and English.
    const QStringList wanted = start.languages.split('+', Qt::SkipEmptyParts);
    for (const QString& code : installedLanguages) {
        QCheckBox* box = new QCheckBox(languageName(code), languages);
        box->setObjectName(QStringLiteral("checkBox_Language_") + code);
        // The label shows a translated name, so the code is kept as a property for request() to
        // read back. A wanted language that is not installed has no box and drops out of the
        // result.
        box->setProperty("code", code);
        box->setChecked(wanted.isEmpty() ? (code == "chi_sim" || code == "eng") : wanted.contains(code));
        _languages << box;
        languagesLayout->addWidget(box);
    }
    languagesLayout->addStretch(1);
    _languagesLabel = new QLabel(QStringLiteral("识别语言："), formatBox);
    form->addRow(_languagesLabel, languages);

    QGroupBox* target = new QGroupBox(QStringLiteral("保存位置"), this);
    QFormLayout* targetForm = new QFormLayout(target);
    targetForm->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _folder = new QLineEdit(start.folder, target);
    _folder->setObjectName(QStringLiteral("lineEdit_Folder"));
    QPushButton* browse = new QPushButton(QStringLiteral("浏览…"), target);
    browse->setObjectName(QStringLiteral("pushButton_Browse"));
    connect(browse, &QPushButton::clicked, this, &SaveDialog::chooseFolder);
    QHBoxLayout* folderRow = new QHBoxLayout;
    folderRow->addWidget(_folder, 1);
    folderRow->addWidget(browse);
    targetForm->addRow(QStringLiteral("文件夹："), folderRow);
    _fileName = new QLineEdit(start.fileName, target);
    _fileName->setObjectName(QStringLiteral("lineEdit_FileName"));
    targetForm->addRow(QStringLiteral("文件名："), _fileName);
    _note = new QLabel(target);
    _note->setObjectName(QStringLiteral("label_Note"));
    _note->setWordWrap(true);
    QPalette notePalette = _note->palette();
    // The note stays an enabled label and only borrows the colour of disabled text, which sets it
    // apart from the fields.
    notePalette.setColor(QPalette::WindowText, notePalette.color(QPalette::Disabled, QPalette::WindowText));
    _note->setPalette(notePalette);
    targetForm->addRow(QString(), _note);

    QDialogButtonBox* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("pushButton_SaveConfirm"));
    save->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("pushButton_SaveCancel"));
    // Leads to confirm() and not straight to accept(), so that unusable input leaves the dialog
    // open with the entries kept.
    connect(buttons, &QDialogButtonBox::accepted, this, &SaveDialog::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(formatBox);
    layout->addWidget(target);
    layout->addStretch(1);
    layout->addWidget(buttons);

    // These connections come last because formatChanged() uses widgets from all three groups, down
    // to the note. Connected earlier, setting a starting value could run it while some of the
    // pointers were not yet set.
    connect(_format, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SaveDialog::formatChanged);
    connect(_lossless, &QCheckBox::toggled, this, &SaveDialog::formatChanged);
    connect(_searchable, &QCheckBox::toggled, this, &SaveDialog::formatChanged);
    connect(_split, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SaveDialog::formatChanged);
    // Run once by hand to match the options to the starting format. It comes before the resize,
    // since hidden widgets do not count in the size hint.
    formatChanged();
    resize(qMax(560, sizeHint().width()), sizeHint().height());
}

// Only the options that the chosen format has are offered.
void SaveDialog::formatChanged()
{
    const auto format = savrin::DocumentFormat(_format->currentData().toInt());
    const bool pdf = format == savrin::DocumentFormat::Pdf;
    const bool document = savrin::documentFormatIsMultiPage(format);
    // The quality matters for JPEG files and for documents whose pages are not compressed
    // losslessly. A TIFF with the lossless box ticked has it disabled, and so has a PNG, whatever
    // that box says.
    const bool jpeg = format == savrin::DocumentFormat::Jpeg || (document && !_lossless->isChecked());
    _quality->setEnabled(jpeg);
    _qualityLabel->setEnabled(jpeg);
    _lossless->setEnabled(document);
    // Hiding leaves the tick in place, so a change from PDF to TIFF and back brings the operator's
    // choice back. request() therefore has to check the format itself.
    _searchable->setVisible(pdf);
    // The languages can be changed only while text is to be recognised; for a PDF without it they
    // stay visible but disabled, ticks included.
    const bool languages = pdf && _searchable->isChecked() && _searchable->isEnabled();
    _languagesLabel->setVisible(pdf);
    for (QCheckBox* box : _languages) {
        box->setVisible(pdf);
        box->setEnabled(languages);
    }
    _languagesLabel->setEnabled(languages);
    // Files of one page each are not split.
    _split->setEnabled(document);
    _splitLabel->setEnabled(document);
    // The split list keeps its entry while disabled, so the format has to be part of this test, or
    // a PNG would get the note about separate documents.
    const bool splitting = document && _split->currentData().toInt() != int(savrin::SplitRule::None);
    if (splitting)
        _note->setText(QStringLiteral("每个文档保存为一个文件，分隔页不保存。文件名中的 {n} 为文档序号，"
                                      "{barcode} 为分隔页上的条码；重名时加 -2、-3 …，不替换已有文件。"));
    else
        _note->setText(document ? QStringLiteral("所有页保存在一个文件中。")
                                : QStringLiteral("每页保存为一个文件，文件名后加页码（-1、-2 …）。"));
}

void SaveDialog::chooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("保存到..."), _folder->text(),
                                                             QFileDialog::ShowDirsOnly);
    // An empty result means the operator cancelled, and the folder entered before stays. The path
    // is shown with the platform's separators, which request() turns back into "/".
    if (!folder.isEmpty())
        _folder->setText(QDir::toNativeSeparators(folder));
}

void SaveDialog::confirm()
{
    // Checks the finished request, not the raw fields, so blanks around the entries are already
    // gone. Only the first problem is told, in the order folder, file name, languages.
    const SaveRequest r = request();
    QString problem;
    if (r.folder.trimmed().isEmpty() || !QFileInfo(r.folder).isDir())
        problem = QStringLiteral("请选择一个已有的文件夹。");
    else if (r.fileName.trimmed().isEmpty() || r.fileName.contains('/'))
        problem = QStringLiteral("请输入文件名（不含文件夹）。");
    else if (r.searchable && r.languages.isEmpty())
        problem = QStringLiteral("请至少选择一种识别语言，或不生成可搜索文字。");
    if (!problem.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), problem, QMessageBox::Ok);
        return;
    }
    accept();
}

SaveRequest SaveDialog::request() const
{
    // Reads the widgets without changing them, so it can be called while the dialog is open and
    // again after it was accepted.
    SaveRequest r;
    r.selectedOnly = _selected->isChecked();
    r.format = savrin::DocumentFormat(_format->currentData().toInt());
    r.jpegQuality = _quality->value();
    r.lossless = _lossless->isChecked();
    // The format is tested and not whether the box is visible: the widgets of a closed dialog are
    // not visible, and the result would then always be false.
    r.searchable = r.format == savrin::DocumentFormat::Pdf && _searchable->isEnabled() && _searchable->isChecked();
    QStringList codes;
    for (QCheckBox* box : _languages)
        if (box->isChecked())
            codes << box->property("code").toString();
    // The codes follow the order of the boxes, for example "chi_sim+eng", and are filled in even
    // when no text is wanted. With no box ticked the string is empty, which a later dialog started
    // from this request reads as the default languages.
    r.languages = codes.join('+');
    r.leaveOutBlank = _leaveOutBlank->isChecked();
    // A disabled box never asks for turning, matching the missing orientation data.
    r.rotateAutomatically = _rotate->isEnabled() && _rotate->isChecked();
    // The list may still show a rule chosen for another format; for one-page files the request
    // says no split.
    r.split = savrin::documentFormatIsMultiPage(r.format) ? savrin::SplitRule(_split->currentData().toInt())
                                                          : savrin::SplitRule::None;
    r.folder = QDir::fromNativeSeparators(_folder->text().trimmed());
    r.fileName = _fileName->text().trimmed();
    return r;
}
