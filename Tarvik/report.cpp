// The console summary of a run. Its lines, widths and blank lines are a
// contract that scripts read: change no byte.
#include "counting.h"
#include "listing.h"
#include "tarvik.h"

#include <cstdio>

// Prints the run's console summary from the tallies and the header's version 1.2 view. With the
// detailed option it goes on to list intensities, scan angles, user data and point source IDs
// through Listing. ph12 is dereferenced without a check, so the caller must pass a header.
void printReport(const RunInput &input, const PointTallies &t, const LAS12Header *ph12)
{
    // Blanks the last progress line as far as its 78th character.
    std::printf("\r%78s", "");
    // A LASFlag of -1 marks a run over an ASCII list, so the heading names the list and gives its
    // file count.
    if (input.LASFlag == -1)
        std::printf("\nSummary of %d files listed in %s\n\n", static_cast<int>(input.files.size()),
                    input.inputName.c_str());
    else
        std::printf("\nSummary of %s\n\n", input.inputName.c_str());

    // The format as a number: format 10 has no digit of its own.
    std::printf("\rLAS version %c.%c, Format %u (Type %d)\n", las::digit(ph12->VersionMajor),
                las::digit(ph12->VersionMinor), ph12->PointDataFormatID, input.LASType);
    std::puts("-----------------------------------------------\n");
    std::printf("Total points :   %10.0f\n\n", shown(t.ReturnCount));
    std::printf("X range :        %13.2f to %13.2f\n", t.minX, t.maxX);
    std::printf("Y range :        %13.2f to %13.2f\n", t.minY, t.maxY);
    std::printf("Z range :        %13.2f to %13.2f\n", t.minZ, t.maxZ);
    std::putchar('\n');
    // Types without GPS time keep the label and its blank line: puts adds its own newline to the
    // one in the string, matching the two of the printf.
    if (las::hasGPSTime(input.LASType))
        std::printf("GPS Time range : %13.6f to %13.6f\n\n", t.minGPSTime, t.maxGPSTime);
    else
        std::puts("GPS Time range : \n");

    std::printf("1st Returns           %12.0f\n", shown(t.ReturnNumberCount[1]));
    std::printf("2nd Returns           %12.0f\n", shown(t.ReturnNumberCount[2]));
    std::printf("3rd Returns           %12.0f\n", shown(t.ReturnNumberCount[3]));
    std::printf("4th Returns           %12.0f\n", shown(t.ReturnNumberCount[4]));
    // Returns 1 to 4 print even at zero, higher return numbers only when counted; for example, 3
    // points at index 6 print as "6th Returns".
    for (size_t n = 5; n < t.ReturnNumberCount.size(); ++n)
        if (t.ReturnNumberCount[n] > 0)
            std::printf("%zuth Returns           %12.0f\n", n, shown(t.ReturnNumberCount[n]));
    std::putchar('\n');

    // Index 0 is skipped. Counts 1 to 4 always print, higher ones only when nonzero.
    for (size_t n = 1; n < t.NumberReturnsCount.size(); ++n)
        if (n <= 4 || t.NumberReturnsCount[n] > 0)
            std::printf("Number of Returns = %zu %12.0f\n", n, shown(t.NumberReturnsCount[n]));
    std::putchar('\n');

    for (size_t c = 0; c < t.ClassificationCount.size(); ++c)
        if (t.ClassificationCount[c] > 0)
            std::printf("Return Class %3zu      %12.0f\n", c, shown(t.ClassificationCount[c]));
    // Formats 6-10 keep the classification flags in a byte of their own.
    if (las::layoutOf(input.LASType).flags != 0) {
        // The lines are indexed in the order the flag counts are kept: synthetic, key-point,
        // withheld, overlap.
        static const char *const kFlagLine[kClassificationFlags] = {
            "Synthetic             %12.0f\n", "Key-point             %12.0f\n",
            "Withheld              %12.0f\n", "Overlap               %12.0f\n"};
        for (size_t flag = 0; flag < kClassificationFlags; ++flag)
            if (t.ClassificationFlagCount[flag] > 0)
                std::printf(kFlagLine[flag], shown(t.ClassificationFlagCount[flag]));
    }

    // Without -d the summary ends here, after the classification lines.
    if (!input.options.detailed)
        return;
    Listing out(stdout);
    out.text("\n");
    // Only values handed over by forEachWritten are listed, and of those only values with a
    // nonzero count.
    forEachWritten(t.intensityPages, [&](size_t v) {
        if (t.IntensityCount[v] > 0) // "Intensity %5d       %12.0f\n"
            out.text("Intensity ")
                .number(static_cast<long long>(v), 5)
                .text("       ")
                .count(t.IntensityCount[v], 12)
                .line();
    });
    out.text("\n");
    // forEachScanAngle chooses the angles and their counts for this point type; each one becomes
    // one line.
    forEachScanAngle(t, input.LASType, [&](int angle, Count count) {
        // "Scan Angle Rank %3d %12.0f\n"
        out.text("Scan Angle Rank ").number(angle, 3).text(" ").count(count, 12).line();
    });
    out.text("\n");
    for (size_t u = 0; u < t.UserDataCount.size(); ++u)
        if (t.UserDataCount[u] > 0) // "User Data %3d       %12.0f\n"
            out.text("User Data ")
                .number(static_cast<long long>(u), 3)
                .text("       ")
                .count(t.UserDataCount[u], 12)
                .line();
    out.text("\n");
    forEachWritten(t.pointSourcePages, [&](size_t p) {
        if (t.PointSourceIDCount[p] > 0) // "Point Source ID %5d %10.0f\n"
            out.text("Point Source ID ")
                .number(static_cast<long long>(p), 5)
                .text(" ")
                .count(t.PointSourceIDCount[p], 10)
                .line();
    });
}
