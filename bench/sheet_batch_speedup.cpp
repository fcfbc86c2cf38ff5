// Spreadsheet export and import of a generated view against a headless LibreOffice, with the cells going to
// and coming from Calc in blocks (the program's way), against the same work done with one UNO round trip per
// cell.
//
// One side: ExportToSpreadsheet() of the unfiltered view of N rows x 11 columns into a new workbook, then
// ImportFromSpreadsheet() of that sheet into the same view (every row is a duplicate, so the store refuses
// each post and nothing changes). The same two calls run with the provider's batching on and off; the office
// (private profile, started and stopped here) and the store are the same. The figure is the time of the
// per-cell side divided by the time of the batched side; the raw times go to stderr. Both sides include
// reaching the running office (handing it an acceptor and connecting), once it has finished starting.
//
// Usage: bench_sheet_batch_speedup [--rows N] [--data DIR]

#include "BenchSupport.h"
#include "HeadlessOffice.h"

#include "app/Prompts.h"
#include "app/SpreadsheetExchange.h"
#include "sheet/Automation.h"
#include "sheet/LibreOffice.h"
#include "store/ColumnCatalogue.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/StoreBootstrap.h"

#include <QApplication>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Times {
    double exportS = 0;
    double importS = 0;
    double total() const { return exportS + importS; }
};

Times ExportAndImport(const kestrova::LibreOfficeOptions& options, kestrova::Dataset& view) {
    using namespace kestrova;
    LibreOfficeProvider provider(options);
    SetSpreadsheetAutomation(&provider);
    Times times;
    Clock::time_point start = Clock::now();
    ExportToSpreadsheet(FilterDescription(QString(), QString(), QString(), QString()), view);
    times.exportS = SecondsSince(start);
    start = Clock::now();
    ImportFromSpreadsheet(view);
    times.importS = SecondsSince(start);
    SetSpreadsheetAutomation(nullptr);
    if (!Prompts::shown().isEmpty())
        throw Error(QStringLiteral("the exchange showed: %1").arg(Prompts::shown().front().text));
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    using namespace kestrova;
    QTextStream err(stderr);
    try {
        const int rows = bench::Option(argc, argv, "--rows", QStringLiteral("10000")).toInt();
        const QString data = bench::Option(argc, argv, "--data", QStringLiteral("bench-data"));
        const QString exePath = bench::EnsureChannelStore(data + QStringLiteral("/sheet"), rows);
        Prompts::setScripted(true);

        Connection connection;
        Command command(connection);
        Dataset view(connection);
        OpenStore(connection, command, view, exePath);
        ApplyColumnLabels(view);

        test::HeadlessOffice office;
        if (!office.start())
            throw Error(QStringLiteral("headless LibreOffice did not start; see %1").arg(office.logPath()));
        LibreOfficeOptions options = office.options();
        {
            // The office finishes starting up while it answers the first connection: not part of either side.
            LibreOfficeProvider warmUp(options);
            if (AttachSpreadsheetApplication(warmUp).isNull())
                throw Error(QStringLiteral("the headless LibreOffice could not be reached"));
        }
        options.batchCells = true;
        const Times batched = ExportAndImport(options, view);
        options.batchCells = false;
        const Times perCell = ExportAndImport(options, view);
        office.stop();

        err << "rows x columns: " << rows << " x " << view.fieldCount() << "\n"
            << "batched:  export " << batched.exportS << " s, import " << batched.importS << " s\n"
            << "per cell: export " << perCell.exportS << " s, import " << perCell.importS << " s\n";
        err.flush();
        std::printf("%.1f\n", perCell.total() / batched.total());
        return 0;
    } catch (const std::exception& e) {
        err << "bench_sheet_batch_speedup: " << ErrorText(e) << "\n";
        return 1;
    }
}
