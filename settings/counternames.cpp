// SPDX-License-Identifier: GPL-2.0-or-later
// The counter table's words: one table of every counter's name, explanation and unit.
#include "counternames.h"

#include "formats.h"

#include <counters.h>
#include <translation.h>
#include <warningtexts.h>

#include <QLocale>
#include <QRegularExpression>

#include <limits>
#include <optional>

namespace {

using Translation::noop;

// Selects the branch of valueText() that turns a counter's number into text. A new unit needs its
// own case there: the switch has no default, and a unit without a case falls through to the plain
// text after it.
enum class Unit {
    // Also the choice for raw values whose meaning differs between makers: no scale is applied, so
    // nothing wrong is claimed about them.
    Plain, // a count, or smartctl's own raw text where it reads the raw value otherwise
    Sectors,
    // Two sources feed this unit: for an ATA record the hours the caller hands to describe(), for
    // an NVMe record the counter's own number.
    PowerOn, // the drive's power-on time (ATA 9 as smartctl reads it, NVMe's hours)
    Hours, // hours, the leading number of smartctl's raw text
    Celsius, // degrees, the leading number of smartctl's raw text
    Bytes512, // blocks of 512 bytes (ATA's "LBAs" written and read)
    // Units of 33,554,432 bytes: a raw value of 3 is 100,663,296 bytes.
    Bytes32MiB,
    BytesGiB,
    // One unit is 512,000 bytes, so a raw value of 1,000 is 512,000,000 bytes.
    NvmeDataUnits, // NVMe's data units of 1,000 blocks of 512 bytes
    Minutes,
    Percent,
    // Shown in hexadecimal with at least two digits and never as a quantity, since the single bits
    // carry the meaning: 4 reads 0x04.
    Code, // a byte of warning bits
};

// One counter. history: the id of the monitor's history of it, whose name it takes, or none. The
// texts are marked for translation where they are written (noop) and looked up when shown.
struct Entry {
    // Compared exactly, case included, which is why Power-Off_Retract_Count and
    // Power-off_Retract_Count each have a row. It is empty in the tables searched by number, where
    // nothing reads it. The first four members are all character pointers and the rows fill them
    // by position, so two swapped texts would still compile.
    const char *key; // smartctl's ATA name, or the NVMe or SCSI member
    // Does two jobs: nameOf() takes the counter's name from it, and warnedBy() compares it with
    // the counter a warning is about. A misspelt id would therefore lose both the name and the
    // link to the warning.
    const char *history;
    // Null exactly in the rows that have a history. A row needs one of the two, because nameOf()
    // reads this member without a check once history is null.
    const char *name;
    // Set in every row, since describe() looks it up without testing for null. For SCSI's log one
    // text serves all directions; only the name tells them apart.
    const char *explanation;
    // Belongs to the number smartctl reports under this key, not to the kind of quantity: "Data
    // written" appears with blocks of 512 bytes, 32 MiB and 1 GiB, depending on the attribute.
    Unit unit;
};

// ATA attributes the monitor keeps a history of, by number: named as the history names them,
// whatever smartctl (or the maker) calls them.
struct AtaById {
    // The attribute number, the only thing findById() compares; the key inside the entry plays no
    // part.
    int id;
    // Held by value inside the table, so the pointers findById() gives out stay valid as long as
    // the table does.
    Entry entry;
};
// entryOf() searches this table before it looks at the attribute's name, so a row here wins over a
// row of the same attribute in ataNamed. The number in each history id has to equal the row's own
// number: warnedBy() builds "ata-5" from the record's number and does not consult the row.
const AtaById ataHistory[] = {
    {5, {"", "ata-5", nullptr,
         noop("@info:tooltip counter",
              "Sectors the drive found bad and replaced with spare ones; on a hard disk any at all is a warning sign."),
         Unit::Sectors}},
    {10, {"", "ata-10", nullptr,
          noop("@info:tooltip counter",
               "How often the disk needed a second try to spin up to speed; a rising count points to a failing motor or bearing."),
          Unit::Plain}},
    {187, {"", "ata-187", nullptr,
           noop("@info:tooltip counter",
                "Reads the drive could not correct and reported as failed: each one is data lost."), Unit::Plain}},
    {188, {"", "ata-188", nullptr,
           noop("@info:tooltip counter",
                "Commands that took too long, often from a cable or power problem; some makers pack several counts into this value."),
           Unit::Plain}},
    {196, {"", "ata-196", nullptr,
           noop("@info:tooltip counter",
                "How often the drive tried to move data from a bad sector to a spare one."), Unit::Plain}},
    {197, {"", "ata-197", nullptr,
           noop("@info:tooltip counter",
                "Sectors that could not be read and wait to be rewritten or replaced; their data may be lost."),
           Unit::Sectors}},
    {198, {"", "ata-198", nullptr,
    noop("@info:tooltip counter",
         "Sectors the drive's own surface scan could not read."), Unit::Sectors}},
    {199, {"", "ata-199", nullptr,
           noop("@info:tooltip counter",
                "Data damaged on the cable between drive and computer: usually a loose or poor cable, not the drive."),
           Unit::Plain}},
};

// Every other ATA attribute smartctl names, by that name.
const Entry ataNamed[] = {
    {"Raw_Read_Error_Rate", nullptr, noop("@title counter", "Read error rate"),
     noop("@info:tooltip counter",
          "How often reading the disk surface needed error correction; the raw value means something else on each maker's drives."),
     Unit::Plain},
    {"Throughput_Performance", nullptr, noop("@title counter", "Throughput performance"),
     noop("@info:tooltip counter",
          "The drive's own measure of how fast it reads and writes; a falling value means it slows down."), Unit::Plain},
    {"Spin_Up_Time", nullptr, noop("@title counter", "Spin-up time"),
     noop("@info:tooltip counter",
          "How long the disk takes to spin up to speed, in milliseconds on most drives."), Unit::Plain},
    {"Start_Stop_Count", nullptr, noop("@title counter", "Start and stop count"),
    noop("@info:tooltip counter",
         "How often the disk has spun up and down."), Unit::Plain},
    {"Read_Channel_Margin", nullptr, noop("@title counter", "Read channel margin"),
     noop("@info:tooltip counter",
          "The margin of the drive's read electronics, as its maker measures it."), Unit::Plain},
    {"Seek_Error_Rate", nullptr, noop("@title counter", "Seek error rate"),
     noop("@info:tooltip counter",
          "How often the heads missed their track; the raw value means something else on each maker's drives."), Unit::Plain},
    {"Seek_Time_Performance", nullptr, noop("@title counter", "Seek time performance"),
     noop("@info:tooltip counter", "The drive's own measure of how fast its heads reach a track."), Unit::Plain},
    {"Power_On_Hours", "power-on-hours", nullptr,
    noop("@info:tooltip counter",
         "How long the drive has been powered on in all."), Unit::PowerOn},
    {"Power_On_Minutes", "power-on-hours", nullptr,
    noop("@info:tooltip counter",
         "How long the drive has been powered on in all."), Unit::PowerOn},
    {"Power_On_Seconds", "power-on-hours", nullptr,
    noop("@info:tooltip counter",
         "How long the drive has been powered on in all."), Unit::PowerOn},
    {"Power_On_Half_Minutes", "power-on-hours", nullptr,
    noop("@info:tooltip counter",
         "How long the drive has been powered on in all."), Unit::PowerOn},
    {"Power_On_Hours_and_Msec", "power-on-hours", nullptr,
    noop("@info:tooltip counter",
         "How long the drive has been powered on in all."), Unit::PowerOn},
    {"Calibration_Retry_Count", nullptr, noop("@title counter", "Calibration retries"),
     noop("@info:tooltip counter", "How often the drive needed a second try to calibrate its heads."), Unit::Plain},
    {"Power_Cycle_Count", nullptr, noop("@title counter", "Power cycles"),
    noop("@info:tooltip counter",
         "How often the drive has been switched on."), Unit::Plain},
    {"Read_Soft_Error_Rate", nullptr, noop("@title counter", "Soft read error rate"),
    noop("@info:tooltip counter",
         "How often a read had to be tried again."), Unit::Plain},
    {"Helium_Level", nullptr, noop("@title counter", "Helium level"),
     noop("@info:tooltip counter",
          "How much of the helium a sealed disk was filled with is left; 100 when full."), Unit::Plain},
    {"Available_Reservd_Space", nullptr, noop("@title counter", "Spare area left"),
     noop("@info:tooltip counter",
          "How much is left of the spare area the drive replaces worn-out blocks from."), Unit::Plain},
    {"Program_Fail_Count", nullptr, noop("@title counter", "Program failures"),
     noop("@info:tooltip counter",
          "How often writing a flash block failed; the drive then retires the block."), Unit::Plain},
    {"Erase_Fail_Count", nullptr, noop("@title counter", "Erase failures"),
     noop("@info:tooltip counter",
          "How often erasing a flash block failed; the drive then retires the block."), Unit::Plain},
    {"Ave_Block-Erase_Count", nullptr, noop("@title counter", "Average erase count"),
     noop("@info:tooltip counter",
          "How often each flash block has been erased, on average: flash wears out by erasing."), Unit::Plain},
    {"Unexpect_Power_Loss_Ct", nullptr, noop("@title counter", "Unexpected power losses"),
     noop("@info:tooltip counter", "How often the drive lost power without being shut down first."), Unit::Plain},
    {"Unsafe_Shutdown_Count", nullptr, noop("@title counter", "Unsafe shutdowns"),
     noop("@info:tooltip counter", "How often the drive lost power without being shut down first."), Unit::Plain},
    {"Program_Fail_Count_Chip", nullptr, noop("@title counter", "Program failures, worst chip"),
     noop("@info:tooltip counter", "How often writing flash failed on the chip with the most failures."), Unit::Plain},
    {"Erase_Fail_Count_Chip", nullptr, noop("@title counter", "Erase failures, worst chip"),
     noop("@info:tooltip counter", "How often erasing flash failed on the chip with the most failures."), Unit::Plain},
    {"Wear_Leveling_Count", nullptr, noop("@title counter", "Wear levelling"),
     noop("@info:tooltip counter",
          "How worn the flash is: the value falls from 100 as the rated erase cycles are used up; the raw value counts erases."),
     Unit::Plain},
    {"Used_Rsvd_Blk_Cnt_Chip", nullptr, noop("@title counter", "Spare blocks used, worst chip"),
     noop("@info:tooltip counter",
          "Spare blocks that replaced worn-out ones on the chip that used the most."), Unit::Plain},
    {"Used_Rsvd_Blk_Cnt_Tot", nullptr, noop("@title counter", "Spare blocks used"),
     noop("@info:tooltip counter", "Spare blocks that replaced worn-out or failed ones."), Unit::Plain},
    {"Unused_Rsvd_Blk_Cnt_Tot", nullptr, noop("@title counter", "Spare blocks left"),
     noop("@info:tooltip counter", "Spare blocks left to replace worn-out ones."), Unit::Plain},
    {"Program_Fail_Cnt_Total", nullptr, noop("@title counter", "Program failures"),
     noop("@info:tooltip counter",
          "How often writing a flash block failed; the drive then retires the block."), Unit::Plain},
    {"Erase_Fail_Count_Total", nullptr, noop("@title counter", "Erase failures"),
     noop("@info:tooltip counter",
          "How often erasing a flash block failed; the drive then retires the block."), Unit::Plain},
    {"Runtime_Bad_Block", nullptr, noop("@title counter", "Blocks failed in use"),
     noop("@info:tooltip counter", "Flash blocks that failed while in use and were retired."), Unit::Plain},
    {"End-to-End_Error", nullptr, noop("@title counter", "End-to-end errors"),
     noop("@info:tooltip counter",
          "How often data was found damaged on its way through the drive's own memory."), Unit::Plain},
    {"High_Fly_Writes", nullptr, noop("@title counter", "High-fly writes"),
     noop("@info:tooltip counter",
          "How often a head flew too high while writing, so that the write was done again."), Unit::Plain},
    {"Airflow_Temperature_Cel", nullptr, noop("@title counter", "Airflow temperature"),
     noop("@info:tooltip counter", "The temperature of the air flowing past the drive."), Unit::Celsius},
    {"G-Sense_Error_Rate", nullptr, noop("@title counter", "Shocks sensed"),
    noop("@info:tooltip counter",
         "How often the drive sensed a shock or strong vibration."),
     Unit::Plain},
    {"Power-Off_Retract_Count", nullptr, noop("@title counter", "Emergency head parks"),
     noop("@info:tooltip counter", "How often the heads were parked because the power went off."), Unit::Plain},
    {"Power-off_Retract_Count", nullptr, noop("@title counter", "Emergency head parks"),
     noop("@info:tooltip counter", "How often the heads were parked because the power went off."), Unit::Plain},
    {"Load_Cycle_Count", nullptr, noop("@title counter", "Head load cycles"),
     noop("@info:tooltip counter",
          "How often the heads were parked and loaded again; drives are built for some hundred thousand."), Unit::Plain},
    {"Temperature_Celsius", nullptr, noop("@title counter", "Temperature"),
    noop("@info:tooltip counter",
         "The drive's temperature."), Unit::Celsius},
    {"Temperature_Case", nullptr, noop("@title counter", "Case temperature"),
    noop("@info:tooltip counter",
         "The temperature of the drive's case."), Unit::Celsius},
    {"Temperature_Internal", nullptr, noop("@title counter", "Internal temperature"),
    noop("@info:tooltip counter",
         "The temperature inside the drive."), Unit::Celsius},
    {"Hardware_ECC_Recovered", nullptr, noop("@title counter", "Errors corrected by the drive"),
     noop("@info:tooltip counter",
          "Reads the drive's error correction put right; the raw value means something else on each maker's drives."),
     Unit::Plain},
    {"ECC_Error_Rate", nullptr, noop("@title counter", "Error correction rate"),
    noop("@info:tooltip counter",
         "How often the drive's error correction was needed."),
     Unit::Plain},
    {"Multi_Zone_Error_Rate", nullptr, noop("@title counter", "Write error rate"),
    noop("@info:tooltip counter",
         "How often writing needed error correction."),
     Unit::Plain},
    {"Soft_Read_Error_Rate", nullptr, noop("@title counter", "Off-track read errors"),
    noop("@info:tooltip counter",
         "How often a read went off its track."),
     Unit::Plain},
    {"Data_Address_Mark_Errs", nullptr, noop("@title counter", "Address mark errors"),
     noop("@info:tooltip counter", "How often the drive could not find where a sector begins."), Unit::Plain},
    {"Percent_Lifetime_Remain", nullptr, noop("@title counter", "Life left"),
     noop("@info:tooltip counter",
          "How much of its rated life the drive has left: the value falls from 100."), Unit::Plain},
    {"Run_Out_Cancel", nullptr, noop("@title counter", "Run-out cancels"),
    noop("@info:tooltip counter",
         "How often the drive's error correction gave up on a sector."),
     Unit::Plain},
    {"Soft_ECC_Correction", nullptr, noop("@title counter", "Errors corrected by the firmware"),
     noop("@info:tooltip counter", "How often the drive's firmware put a read error right."), Unit::Plain},
    {"Thermal_Asperity_Rate", nullptr, noop("@title counter", "Thermal asperities"),
     noop("@info:tooltip counter", "How often a head touched a bump on the disk surface and heated up."), Unit::Plain},
    {"Flying_Height", nullptr, noop("@title counter", "Flying height"),
    noop("@info:tooltip counter",
         "How high the heads fly over the disk surface."), Unit::Plain},
    {"Spin_High_Current", nullptr, noop("@title counter", "Spin-up current surges"),
    noop("@info:tooltip counter",
         "How often spinning up drew too much current."),
     Unit::Plain},
    {"Spin_Buzz", nullptr, noop("@title counter", "Spin buzz"),
    noop("@info:tooltip counter",
         "How often the disk buzzed instead of spinning up."), Unit::Plain},
    {"Offline_Seek_Performnce", nullptr, noop("@title counter", "Offline seek performance"),
     noop("@info:tooltip counter", "How fast the heads reached their tracks in the drive's own tests."), Unit::Plain},
    {"Disk_Shift", nullptr, noop("@title counter", "Disk shift"),
     noop("@info:tooltip counter",
          "How far the disks have shifted off the spindle's centre, as after a shock."), Unit::Plain},
    {"Loaded_Hours", nullptr, noop("@title counter", "Time with heads loaded"),
    noop("@info:tooltip counter",
         "How long the heads have been over the disk surface."),
     Unit::Hours},
    {"Load_Retry_Count", nullptr, noop("@title counter", "Head load retries"),
    noop("@info:tooltip counter",
         "How often loading the heads needed a second try."),
     Unit::Plain},
    {"Load_Friction", nullptr, noop("@title counter", "Load friction"),
    noop("@info:tooltip counter",
         "The friction the heads met as they were loaded."), Unit::Plain},
    {"Load-in_Time", nullptr, noop("@title counter", "Head load time"),
    noop("@info:tooltip counter",
         "How long loading the heads takes."), Unit::Plain},
    {"Torq-amp_Count", nullptr, noop("@title counter", "Torque boosts"),
     noop("@info:tooltip counter", "How often the motor needed more force to keep the disks at speed."), Unit::Plain},
    {"Head_Amplitude", nullptr, noop("@title counter", "Head amplitude"),
    noop("@info:tooltip counter",
         "How far the heads swing as they move."), Unit::Plain},
    {"SSD_Life_Left", nullptr, noop("@title counter", "Life left"),
     noop("@info:tooltip counter",
          "How much of its rated life the drive has left: the value falls from 100."), Unit::Plain},
    {"Media_Wearout_Indicator", nullptr, noop("@title counter", "Wear indicator"),
     noop("@info:tooltip counter",
          "How worn the flash is: the value falls from 100 as the rated erase cycles are used up."), Unit::Plain},
    {"POR_Recovery_Count", nullptr, noop("@title counter", "Power-loss recoveries"),
     noop("@info:tooltip counter", "How often the drive recovered from losing power without warning."), Unit::Plain},
    {"Power_Loss_Cap_Test", nullptr, noop("@title counter", "Power-loss capacitor test"),
     noop("@info:tooltip counter",
          "The drive's test of the capacitor that lets it save its data when the power fails."), Unit::Plain},
    {"Head_Flying_Hours", nullptr, noop("@title counter", "Head flying time"),
    noop("@info:tooltip counter",
         "How long the heads have flown over the disk surface."),
     Unit::Hours},
    {"Total_LBAs_Written", nullptr, noop("@title counter", "Data written"),
    noop("@info:tooltip counter",
         "How much the computer has written to the drive in all."),
     Unit::Bytes512},
    {"Total_LBAs_Read", nullptr, noop("@title counter", "Data read"),
    noop("@info:tooltip counter",
         "How much the computer has read from the drive in all."),
     Unit::Bytes512},
    {"Host_Writes_32MiB", nullptr, noop("@title counter", "Data written"),
    noop("@info:tooltip counter",
         "How much the computer has written to the drive in all."),
     Unit::Bytes32MiB},
    {"Host_Reads_32MiB", nullptr, noop("@title counter", "Data read"),
    noop("@info:tooltip counter",
         "How much the computer has read from the drive in all."),
     Unit::Bytes32MiB},
    {"Host_Writes_GiB", nullptr, noop("@title counter", "Data written"),
    noop("@info:tooltip counter",
         "How much the computer has written to the drive in all."),
     Unit::BytesGiB},
    {"Host_Reads_GiB", nullptr, noop("@title counter", "Data read"),
    noop("@info:tooltip counter",
         "How much the computer has read from the drive in all."),
     Unit::BytesGiB},
    {"Lifetime_Writes_GiB", nullptr, noop("@title counter", "Data written"),
    noop("@info:tooltip counter",
         "How much the computer has written to the drive in all."),
     Unit::BytesGiB},
    {"Lifetime_Reads_GiB", nullptr, noop("@title counter", "Data read"),
    noop("@info:tooltip counter",
         "How much the computer has read from the drive in all."),
     Unit::BytesGiB},
    {"Total_Writes_GiB", nullptr, noop("@title counter", "Data written"),
    noop("@info:tooltip counter",
         "How much the computer has written to the drive in all."),
     Unit::BytesGiB},
    {"Total_Reads_GiB", nullptr, noop("@title counter", "Data read"),
    noop("@info:tooltip counter",
         "How much the computer has read from the drive in all."),
     Unit::BytesGiB},
    {"NAND_Writes_1GiB", nullptr, noop("@title counter", "Flash written"),
     noop("@info:tooltip counter",
          "How much the drive has written to its flash in all, its own housekeeping included."), Unit::BytesGiB},
    {"Read_Error_Retry_Rate", nullptr, noop("@title counter", "Read retries"),
    noop("@info:tooltip counter",
         "How often a read had to be tried again."), Unit::Plain},
    {"Free_Fall_Sensor", nullptr, noop("@title counter", "Falls sensed"),
     noop("@info:tooltip counter", "How often the drive sensed it was falling and parked its heads."), Unit::Plain},
};

// What smartctl calls an attribute it has no name for, and the few whose meaning is settled by
// their number anyway.
const char unknownAttribute[] = "Unknown_Attribute";
// Reached only for attributes named Unknown_Attribute. Number 22 under the name Helium_Level is
// found in ataNamed instead, with the same texts.
const AtaById ataUnnamed[] = {
    {22, {"", nullptr, noop("@title counter", "Helium level"),
          noop("@info:tooltip counter",
               "How much of the helium a sealed disk was filled with is left; 100 when full."), Unit::Plain}},
};

// The NVMe health log, by member.
const Entry nvmeCounters[] = {
    {"critical_warning", "nvme-critical-warning", nullptr,
     noop("@info:tooltip counter",
          "Warnings the drive raises itself: spare area low, too hot, less reliable, read-only, backup power failed; 0x00 when all is well."),
     Unit::Code},
    {"temperature", nullptr, noop("@title counter", "Temperature"),
    noop("@info:tooltip counter",
         "The drive's temperature."), Unit::Celsius},
    {"available_spare", "nvme-available-spare", nullptr,
     noop("@info:tooltip counter",
          "How much is left of the spare area the drive replaces worn-out blocks from."), Unit::Percent},
    {"available_spare_threshold", nullptr, noop("@title counter", "Spare area warning level"),
     noop("@info:tooltip counter", "The drive warns when its spare area falls below this."), Unit::Percent},
    {"percentage_used", "nvme-percentage-used", nullptr,
     noop("@info:tooltip counter",
          "How much of its rated endurance the drive reckons it has used; it may pass 100%."), Unit::Percent},
    {"data_units_read", nullptr, noop("@title counter", "Data read"),
    noop("@info:tooltip counter",
         "How much the computer has read from the drive in all."),
     Unit::NvmeDataUnits},
    {"data_units_written", nullptr, noop("@title counter", "Data written"),
    noop("@info:tooltip counter",
         "How much the computer has written to the drive in all."),
     Unit::NvmeDataUnits},
    {"host_reads", nullptr, noop("@title counter", "Read commands"),
    noop("@info:tooltip counter",
         "How many read commands the drive has carried out."), Unit::Plain},
    {"host_writes", nullptr, noop("@title counter", "Write commands"),
    noop("@info:tooltip counter",
         "How many write commands the drive has carried out."),
     Unit::Plain},
    {"controller_busy_time", nullptr, noop("@title counter", "Time busy"),
    noop("@info:tooltip counter",
         "How long the drive has been busy with commands."),
     Unit::Minutes},
    {"power_cycles", nullptr, noop("@title counter", "Power cycles"),
    noop("@info:tooltip counter",
         "How often the drive has been switched on."), Unit::Plain},
    {"power_on_hours", "power-on-hours", nullptr,
    noop("@info:tooltip counter",
         "How long the drive has been powered on in all."), Unit::PowerOn},
    {"unsafe_shutdowns", nullptr, noop("@title counter", "Unsafe shutdowns"),
     noop("@info:tooltip counter", "How often the drive lost power without being shut down first."), Unit::Plain},
    {"media_errors", "nvme-media-errors", nullptr,
     noop("@info:tooltip counter",
          "Data the drive could not read back or keep intact: each one is data lost."), Unit::Plain},
    {"num_err_log_entries", "nvme-error-log-entries", nullptr,
     noop("@info:tooltip counter",
          "Entries in the drive's error log; most are harmless errors in the computer's own commands."), Unit::Plain},
    {"warning_temp_time", nullptr, noop("@title counter", "Time above the warning temperature"),
     noop("@info:tooltip counter",
          "How long the drive has been hotter than its own warning temperature."), Unit::Minutes},
    {"critical_comp_time", nullptr, noop("@title counter", "Time above the critical temperature"),
     noop("@info:tooltip counter",
          "How long the drive has been hotter than its own critical temperature."), Unit::Minutes},
};

// SCSI's grown defect list and error counter log; the log's members are read, write and verify
// counters ("read.total_uncorrected_errors").
const Entry scsiCounters[] = {
    {"grown_defect_list", "scsi-grown-defects", nullptr,
     noop("@info:tooltip counter",
          "Blocks the drive found bad since it was made and replaced with spare ones."), Unit::Plain},
    {"errors_corrected_by_eccfast", nullptr, noop("@title counter", "Errors corrected at once"),
     noop("@info:tooltip counter", "Errors the drive's error correction put right on the fly."), Unit::Plain},
    {"errors_corrected_by_eccdelayed", nullptr, noop("@title counter", "Errors corrected with a delay"),
     noop("@info:tooltip counter", "Errors the drive's error correction put right after some work."), Unit::Plain},
    {"errors_corrected_by_rereads_rewrites", nullptr, noop("@title counter", "Errors corrected by trying again"),
     noop("@info:tooltip counter", "Errors that went away when the drive read or wrote again."), Unit::Plain},
    {"total_errors_corrected", nullptr, noop("@title counter", "Errors corrected in all"),
    noop("@info:tooltip counter",
         "Every error the drive put right."),
     Unit::Plain},
    {"correction_algorithm_invocations", nullptr, noop("@title counter", "Corrections attempted"),
     noop("@info:tooltip counter", "How often the drive's error correction was called on."), Unit::Plain},
    {"total_uncorrected_errors", "scsi-uncorrected-errors", nullptr,
     noop("@info:tooltip counter",
          "Errors the drive could not put right: each one is data lost or not written."), Unit::Plain},
};

// Walks the half-open range from begin to end in order, so the first of two equal keys would win.
// The result points into the table and is not the caller's to delete; null means that no row has
// this key.
const Entry *findIn(const Entry *begin, const Entry *end, const QString &key)
{
    for (const Entry *entry = begin; entry != end; ++entry) {
        if (key == QLatin1String(entry->key)) {
            return entry;
        }
    }
    return nullptr;
}

// Takes the table by reference to an array so that the compiler supplies its length: rows can be
// added without a count to keep in step, and a bare pointer does not compile. The loop itself is
// in findIn(), shared by tables of every size.
template<size_t N>
const Entry *find(const Entry (&table)[N], const QString &key)
{
    return findIn(table, table + N, key);
}

// The counterpart of find() for tables keyed by attribute number; null when the number has no row.
template<size_t N>
const Entry *findById(const AtaById (&table)[N], int id)
{
    // The reference matters: the address of a member is returned, and with a copy as the loop
    // variable it would dangle as soon as the function returned.
    for (const AtaById &entry : table) {
        if (entry.id == id) {
            return &entry.entry;
        }
    }
    return nullptr;
}

// The presence of an "id" is what marks an ATA record; its value is not looked at. The answer
// decides which tables are searched and whether the number is read from "raw" or from "value", so
// a record of another kind must not carry this key.
bool isAta(const QVariantMap &record)
{
    return record.contains(QStringLiteral("id"));
}

// The table's entry of a record, and for SCSI's counter log its direction ("read", "write", "verify").
const Entry *entryOf(const QVariantMap &record, QString *direction = nullptr)
{
    // A missing name becomes an empty string. An ATA record can still be found by its number then;
    // otherwise no table matches, as no table searched by name has an empty key.
    const QString name = record.value(QStringLiteral("name")).toString();
    if (isAta(record)) {
        const int id = record.value(QStringLiteral("id")).toInt();
        // Number before name: attribute 197 gets its row whether smartctl names it or calls it
        // Unknown_Attribute, so the table and the monitor's history speak of it in the same words.
        if (const Entry *kept = findById(ataHistory, id)) {
            return kept;
        }
        // All attributes without a name share this one text, so only the number can tell them
        // apart. The result is final: a number that ataUnnamed lacks gives null and does not go on
        // to the named table.
        if (name == QLatin1String(unknownAttribute)) {
            return findById(ataUnnamed, id);
        }
        // The comparison above is with the whole name, so Unknown_SSD_Attribute comes here,
        // matches no row and ends in describe()'s readable form of smartctl's name.
        return find(ataNamed, name);
    }
    // A record without an id does not say whether it is NVMe or SCSI, so both tables are tried,
    // NVMe first. This works because the two have no key in common; a key added to both would hide
    // the SCSI row.
    if (const Entry *nvme = find(nvmeCounters, name)) {
        return nvme;
    }
    // The first dot divides the name: "read.total_uncorrected_errors" gives the direction "read"
    // and the key "total_uncorrected_errors".
    const int dot = name.indexOf(QLatin1Char('.'));
    // Counters outside the error log, such as grown_defect_list, have no prefix. The caller's
    // direction is left untouched for them, and callers read an empty direction as "not a counter
    // of the log".
    if (dot < 0) {
        return find(scsiCounters, name);
    }
    // Written before the search below, so a direction may be set although the result is null;
    // callers test the entry first.
    if (direction) {
        *direction = name.left(dot);
    }
    // The tables hold one row per member instead of one per direction, so the key is searched for
    // without its prefix.
    return find(scsiCounters, name.mid(dot + 1));
}

// Gives the name without a direction; describe() adds that for SCSI's log.
QString nameOf(const Entry &entry)
{
    // Has to be tested first, because the rows with a history have no name of their own to look
    // up.
    if (entry.history) {
        return WarningTexts::counterName(QLatin1String(entry.history));
    }
    // The context string is the one every name in the tables is marked with, and it has to stay
    // the same in both places for the lookup to match the mark.
    return Translation::message("@title counter", entry.name).toString();
}

// A counter of SCSI's log named with its direction.
QString withDirection(const QString &name, const QString &direction)
{
    // Translators: a counter of a SCSI drive's error log, %1 its name ("Errors corrected in all").
    if (direction == QLatin1String("read")) {
        // Each known direction has a whole phrase of its own rather than a translated word put
        // into a pattern, so a translation is free to order and inflect it as its language needs.
        return Translation::message("@title counter", "%1, reading").arg(name).toString();
    }
    if (direction == QLatin1String("write")) {
        return Translation::message("@title counter", "%1, writing").arg(name).toString();
    }
    if (direction == QLatin1String("verify")) {
        return Translation::message("@title counter", "%1, verifying").arg(name).toString();
    }
    // Any other prefix is shown as smartctl writes it, untranslated, rather than dropped;
    // otherwise two counters that differ only in their prefix would have the same name.
    return Translation::message("@title counter", "%1, %2").arg(name).arg(direction).toString();
}

// The number smartctl's raw text begins with ("25 (Min/Max 19/39)", "1234h+05m+12.345s").
std::optional<qint64> leadingNumber(const QString &text)
{
    // At most fifteen digits are captured, which always fit a qint64, so the conversion below
    // cannot overflow. White space before the number is skipped. The expression is static so that
    // it is built once and not for every cell of the table.
    static const QRegularExpression number(QStringLiteral("^\\s*(\\d{1,15})"));
    const QRegularExpressionMatch match = number.match(text);
    // An empty text, or one that begins with a letter or a sign, has no leading number; the caller
    // then falls back on the raw value.
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toLongLong();
}

// Below an hour the minutes are counted, from an hour on the duration is written like a power-on
// time.
QString minutesText(qint64 minutes)
{
    if (minutes >= 60) {
        // The division gives whole hours and drops the rest: 59 stays "59 minutes", 60 becomes 1
        // hour and 125 becomes 2 hours.
        return Formats::formatPowerOnTime(minutes / 60);
    }
    // The count goes in twice: as a number to choose between singular and plural, and as text in
    // the locale's digits to be shown.
    return Translation::pluralMessage("@info a duration", "%1 minute", "%1 minutes", quint64(minutes))
        .arg(QLocale().toString(minutes))
        .toString();
}

// Whole degrees only, with the unit inside the translated text, so that a language can place or
// space it in its own way.
QString celsiusText(qint64 degrees)
{
    return Translation::message("@info", "%1 °C").arg(QLocale().toString(degrees)).toString();
}

// A byte count, unless it would overflow.
QString bytesText(qint64 units, qint64 unitBytes)
{
    // Tested by dividing, since the product itself could overflow, which is undefined for signed
    // numbers. For units of 1 GiB the largest count that passes is 8,589,934,591; one more is
    // shown as a bare count without a unit. unitBytes must be above zero.
    if (units > std::numeric_limits<qint64>::max() / unitBytes) {
        return QLocale().toString(units);
    }
    return Formats::formatDataSize(units * unitBytes);
}

// Turns a record's number into the text of its cell. A known entry chooses the unit; without an
// entry, or without a number, the text is smartctl's own or the plain number. powerOnHours is used
// for ATA's power-on attributes alone, and a negative one means that it is not known.
QString valueText(const Entry *entry, const QVariantMap &record, qint64 powerOnHours)
{
    const bool ata = isAta(record);
    // In an ATA record "value" is the normalised figure that ataWearUsed() reads, so the count has
    // to come from "raw"; the other records have the count itself in "value".
    const QVariant rawValue = record.value(ata ? QStringLiteral("raw") : QStringLiteral("value"));
    const QString rawString = record.value(QStringLiteral("rawString")).toString();
    // A missing number converts to 0 below, so its absence is noted here; otherwise a counter that
    // was not reported would look like a real zero.
    const bool known = rawValue.isValid();
    const qint64 raw = rawValue.toLongLong();
    // smartctl's raw text where it reads the raw value as something else than its number
    // ("180 (Average 187)"), else the number.
    const auto plain = [&]() -> QString {
        // Compared with the number written without grouping, as smartctl writes it. "1234" for
        // 1234 is thus no reading of its own and goes on to be shown in the locale's form, while
        // "180 (Average 187)" differs and is kept whole.
        if (!rawString.isEmpty() && rawString != QString::number(raw)) {
            return rawString;
        }
        // Without a number only the raw text is left, and that may be empty: the cell then stays
        // blank.
        return known ? QLocale().toString(raw) : rawString;
    };
    // Everything below needs both: the entry for its unit, and a real number to scale or count.
    if (!entry || !known) {
        return plain();
    }
    // The raw text's reading where it has one, else the raw number.
    const qint64 reading = ata ? leadingNumber(rawString).value_or(raw) : raw;
    switch (entry->unit) {
    case Unit::Plain:
        return plain();
    case Unit::Sectors:
        // Counts the raw number itself and not the number at the start of smartctl's text. The
        // plural form is chosen from the same number that is shown.
        return Translation::pluralMessage("@info a count of sectors", "%1 sector", "%1 sectors", quint64(raw))
            .arg(QLocale().toString(raw))
            .toString();
    case Unit::PowerOn:
        // The attribute's own number is never scaled here. Without the caller's hours, smartctl's
        // text is shown as it stands, because a guess at the unit could be wrong by a factor of 60
        // or 3,600.
        if (ata) {
            // Some makers count minutes or seconds here: smartctl's reading of it is the drive's.
            return powerOnHours >= 0 ? Formats::formatPowerOnTime(powerOnHours) : plain();
        }
        // NVMe's member is already in hours, so the caller's figure is not needed and is ignored.
        return Formats::formatPowerOnTime(raw);
    case Unit::Hours:
        // "1234h+05m+12.345s" is read as 1234 hours; the minutes and seconds are dropped.
        return Formats::formatPowerOnTime(reading);
    case Unit::Celsius:
        // "25 (Min/Max 19/39)" is shown as 25 °C whatever the raw number is, because that number
        // may hold the extremes as well as the temperature.
        return celsiusText(ata ? reading : raw);
    case Unit::Bytes512:
        return bytesText(raw, 512);
    case Unit::Bytes32MiB:
        // Widened to 64 bits before the shift, as bytesText() divides and multiplies in qint64;
        // the result is 33,554,432.
        return bytesText(raw, qint64(32) << 20);
    case Unit::BytesGiB:
        return bytesText(raw, qint64(1) << 30);
    case Unit::NvmeDataUnits:
        // A thousand blocks and not 1,024: 2,000 units are 1,024,000,000 bytes.
        return bytesText(raw, 512 * 1000);
    case Unit::Minutes:
        return minutesText(raw);
    case Unit::Percent:
        return WarningTexts::percent(raw);
    case Unit::Code:
        // Two is the least width, not a limit: 0 gives 0x00, 18 gives 0x12, and a larger number
        // keeps all its digits.
        return QStringLiteral("0x%1").arg(raw, 2, 16, QLatin1Char('0'));
    }
    // Reached only by a unit that has no case above.
    return plain();
}

} // namespace

namespace CounterNames {

// Gives one counter's name, explanation and value. The words come from the tables if they know the
// counter, from the attribute's number if smartctl has no name for it, and otherwise from
// smartctl's name. The value is formatted in all three cases, so an unknown counter still shows
// its number.
Described describe(const QVariantMap &record, qint64 powerOnHours)
{
    QString direction;
    // The search also fills in the direction, which stays empty for everything but a dotted name.
    // It is used below only together with an entry.
    const Entry *entry = entryOf(record, &direction);
    Described described;
    const QString name = record.value(QStringLiteral("name")).toString();
    if (entry) {
        described.name = nameOf(*entry);
        // "write.total_errors_corrected" becomes "Errors corrected in all, writing"; without this
        // the rows for reading, writing and verifying would look the same.
        if (!direction.isEmpty()) {
            described.name = withDirection(described.name, direction);
        }
        // Looked up under the context that the tables' explanations are marked with, which differs
        // from the one of the names.
        described.explanation = Translation::message("@info:tooltip counter", entry->explanation).toString();
    } else if (isAta(record) && (name.isEmpty() || name == QLatin1String(unknownAttribute))) {
        // Only numbers that neither ataHistory nor ataUnnamed has come this far. The number is
        // turned into plain digits, as it identifies the attribute and is not a quantity to be
        // grouped.
        const int id = record.value(QStringLiteral("id")).toInt();
        // Translators: an ATA attribute smartctl has no name for; %1 is its number.
        described.name = Translation::message("@title counter", "Attribute %1").arg(QString::number(id)).toString();
        described.explanation = Translation::message("@info:tooltip counter",
                                                     "A counter of the drive's maker that smartctl has no name for.")
                                    .toString();
    } else {
        // smartctl's own name made readable: "Unknown_SSD_Attribute", "thm_temp1_trans_count".
        QString readable = name;
        // Only the shown name is changed; the explanation below quotes the untouched one, so that
        // it can be searched for. "thm_temp1_trans_count" becomes "thm temp1 trans count", and a
        // dot becomes a comma and a space.
        readable.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('.'), QStringLiteral(", "));
        // An empty string has no first character to read or replace. A record with neither an id
        // nor a name gets here and keeps an empty name.
        if (!readable.isEmpty()) {
            readable[0] = readable.at(0).toUpper();
        }
        described.name = readable;
        // Translators: a counter this window has no description of; %1 is the name smartctl gives it.
        described.explanation = Translation::message("@info:tooltip counter",
                                                     "A counter of the drive's maker; smartctl calls it %1.")
                                    .arg(name)
                                    .toString();
    }
    // The entry may be null here; valueText() then shows smartctl's text or the plain number.
    described.value = valueText(entry, record, powerOnHours);
    return described;
}

// True when describe() would take its words from a table, false when it would build them from the
// attribute's number or smartctl's name. The value plays no part.
bool knows(const QVariantMap &record)
{
    return entryOf(record) != nullptr;
}

// Tells whether this record is one the given warning is about. The warning is first reduced to the
// counter it watches, and that is compared with the attribute's number for ATA and with the
// entry's history id for NVMe and SCSI.
bool warnedBy(const QString &warningId, const QVariantMap &record)
{
    const QString counter = Counters::ofWarning(warningId);
    const std::optional<Counters::Id> id = Counters::fromName(counter);
    // A warning that is not about a counter marks no row.
    if (!id) {
        return false;
    }
    if (isAta(record)) {
        // Needs no table: attribute 5 matches "ata-5" under any name. An ATA attribute whose
        // history id is not of this form, such as power-on-hours, is not matched here.
        return counter == QStringLiteral("ata-%1").arg(record.value(QStringLiteral("id")).toInt());
    }
    QString direction;
    const Entry *entry = entryOf(record, &direction);
    // The null tests come first because both pointers are followed in the comparison. A counter
    // without a history cannot be the one a warning is about.
    if (!entry || !entry->history || counter != QLatin1String(entry->history)) {
        return false;
    }
    // SCSI's uncorrected errors are reads and writes together: the direction that has any.
    return direction.isEmpty()
        || ((direction == QLatin1String("read") || direction == QLatin1String("write"))
            && record.value(QStringLiteral("value")).toLongLong() > 0);
}

// Gives the share of its rated life that an ATA drive has used, from 0 to 100, or -1 when no
// attribute tells. It works from the normalised "value", which falls as the drive wears, and never
// from "raw".
int ataWearUsed(const QVariantList &attributes)
{
    // In order of preference. Number and name are paired because both have to match: an attribute
    // with one of these numbers under another name is passed over, not taken for wear.
    static const std::pair<int, const char *> wear[] = {
        {233, "Media_Wearout_Indicator"},
        {231, "SSD_Life_Left"},
        {177, "Wear_Leveling_Count"},
    };
    // The preference is the outer loop, so it outweighs the order of the attributes in the report:
    // with 177 at 90 listed first and 233 at 97 after it, the result is 3 and not 10.
    for (const auto &[id, name] : wear) {
        for (const QVariant &entry : attributes) {
            const QVariantMap attribute = entry.toMap();
            if (attribute.value(QStringLiteral("id")).toInt() != id
                || attribute.value(QStringLiteral("name")).toString() != QLatin1String(name)) {
                continue;
            }
            // A value that is missing or is not a number also converts to 0, which would read as
            // fully worn; the flag tells the two apart.
            bool ok = false;
            const int value = attribute.value(QStringLiteral("value")).toInt(&ok);
            // A value that never fell from 100 has no reading of wear to give.
            if (ok && value >= 0 && value <= 100) {
                // Turns life left into life used: 97 left is 3 used. The first usable attribute
                // decides; one with a value outside 0 to 100 is skipped and the search goes on.
                return 100 - value;
            }
        }
    }
    // A negative result cannot be mistaken for wear, while 0 would claim a drive as good as new.
    return -1;
}

} // namespace CounterNames
