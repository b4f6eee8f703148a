// Arbitrary bytes as a file handed to the finish in place, read from memory. Whatever the bytes,
// the reader reads nothing outside them (AddressSanitizer would see it), and a plan it makes
// writes only where the file's own boxes are: the new index at the end, the header of the one
// moov, the major brand of an ftyp before it, and the type of each fragment's top-level box. The
// file the plan leaves has top-level boxes that fill it, the last its new moov, whose children
// fill it in turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "recorder/boxes/box_bytes.h"
#include "recorder/boxes/box_layout.h"
#include "recorder/boxes/in_place_plan.h"

namespace tessivo {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

const Box* BoxAt(const std::vector<Box>& boxes, std::uint64_t offset) {
    for (const Box& box : boxes) {
        if (box.offset == offset) return &box;
    }
    return nullptr;
}

void Apply(std::vector<std::uint8_t>& bytes, const FileWrite& write) {
    if (bytes.size() < write.offset + write.bytes.size()) {
        bytes.resize(write.offset + write.bytes.size());
    }
    for (std::size_t i = 0; i < write.bytes.size(); ++i) bytes[write.offset + i] = write.bytes[i];
}

void CheckPlan(std::span<const std::uint8_t> file, const InPlacePlan& plan) {
    const MemorySource source(file);
    const auto boxes = TopLevelBoxes(source);
    Require(boxes.has_value());
    Require(plan.originalSize == file.size() && plan.appended.offset == file.size());
    const Box* moov = BoxAt(*boxes, plan.hideFragments.offset);
    Require(moov && moov->type == FourCc("moov") && plan.shrink.offset == moov->offset);
    Require(plan.hideFragments.bytes.size() <= 16 && plan.shrink.bytes.size() <= moov->size);
    Require(plan.hideFragments.bytes.size() <= moov->size);
    if (plan.brand) {
        const Box* ftyp = BoxAt(*boxes, plan.brand->offset - 8);
        Require(ftyp && ftyp->type == FourCc("ftyp") && ftyp->offset < moov->offset &&
                ftyp->headerSize == 8 && plan.brand->bytes.size() == 4);
    }
    for (const FileWrite& freeBox : plan.freeBoxes) {
        const Box* fragment = BoxAt(*boxes, freeBox.offset - 4);
        Require(fragment && fragment->offset > moov->offset && freeBox.bytes.size() == 4);
    }
    std::vector<std::uint8_t> finished(file.begin(), file.end());
    Apply(finished, plan.appended);
    Apply(finished, plan.hideFragments);
    if (plan.brand) Apply(finished, *plan.brand);
    for (const FileWrite& freeBox : plan.freeBoxes) Apply(finished, freeBox);
    Apply(finished, plan.shrink);
    const MemorySource result(finished);
    const auto after = TopLevelBoxes(result);
    Require(after.has_value() && !after->empty() && after->back().type == FourCc("moov"));
    const std::span<const std::uint8_t> newMoov =
        std::span(finished).subspan(after->back().payloadOffset(), after->back().payloadSize());
    Require(ChildBoxes(newMoov).has_value());
    for (const Box& box : *after) Require(box.type != FourCc("moof"));
}

}  // namespace
}  // namespace tessivo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Chapter marks, so that the chapters' track and list are made of whatever the file says.
    static const tessivo::ChapterMark kMarks[] = {{0, "one"}, {500'000, "two"}, {-1, "none"}};
    const std::span<const std::uint8_t> file(data, size);
    const tessivo::MemorySource source(file);
    const auto plan = tessivo::PlanInPlaceFinish(source, kMarks);
    if (plan) tessivo::CheckPlan(file, *plan);
    return 0;
}
