// 8-bit JPEG decoding by the system's SIMD libjpeg, for the streams it decodes exactly as the 8-bit
// build does (same inverse DCT, upsampling and colour conversion); anything else it declines, and
// the 8-bit build decodes it.
//
// Library errors and warnings longjmp back to the recovery point: a stream that makes the library
// say anything is declined at once. Nothing between the setjmp and the library calls owns a resource
// with a destructor.
#include "pixeldata/JpegCodec.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>

// The library's inverse-DCT module as its private header lays it out (unchanged since the IJG's
// version 6): the one member read here is the method of each component, looked up for every block.
typedef void (*inverse_DCT_method_ptr)(j_decompress_ptr cinfo, jpeg_component_info* compptr, JCOEFPTR coef_block,
                                       JSAMPARRAY output_buf, JDIMENSION output_col);
struct jpeg_inverse_dct {
    void (*start_pass)(j_decompress_ptr cinfo);
    inverse_DCT_method_ptr inverse_DCT[MAX_COMPONENTS];
};
// The library's accurate inverse DCT in C (the method the SIMD one stands in for).
void jpeg_idct_islow(j_decompress_ptr cinfo, jpeg_component_info* compptr, JCOEFPTR coef_block,
                     JSAMPARRAY output_buf, JDIMENSION output_col);
}

namespace {

struct SimdErrorManager {
    jpeg_error_mgr pub;
    jmp_buf recovery;
};

void Decline(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<SimdErrorManager*>(cinfo->err)->recovery, 1);
}

// Warnings (level -1) decline the stream: the 8-bit build tells a damaged one from a sound one.
// Trace messages are nothing.
void DeclineOnWarning(j_common_ptr cinfo, int level)
{
    if (level < 0)
        Decline(cinfo);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// The stream ended early: declined.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    Decline(reinterpret_cast<j_common_ptr>(cinfo));
    return FALSE;
}

void SkipInputData(j_decompress_ptr cinfo, long n)
{
    if (n <= 0)
        return;
    if (static_cast<unsigned long>(n) > cinfo->src->bytes_in_buffer)
        FillInputBuffer(cinfo);
    cinfo->src->next_input_byte += n;
    cinfo->src->bytes_in_buffer -= static_cast<size_t>(n);
}

struct SimdDecodeJob {
    jpeg_decompress_struct cinfo;
    SimdErrorManager err;
    jpeg_source_mgr src;
    inverse_DCT_method_ptr inverseDct[MAX_COMPONENTS];  // the library's own
    uint16_t weightedSteps[MAX_COMPONENTS][DCTSIZE2];    // BlockInSimdRange's, each component's
    const uint8_t* stream;
    uint64_t length;
    uint8_t* out;
    uint64_t capacity;
    uint64_t written;
    bool assumeRgb;
    bool created;
};

// Whether every component is sampled at 1:1, 2:1 across or 2:1 both ways of the largest factors:
// the upsamplings both libraries carry out alike (1:2 down, for one, they do not).
bool SamplingDecodesAlike(const jpeg_decompress_struct& cinfo)
{
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        if (comp.h_samp_factor <= 0 || comp.v_samp_factor <= 0 ||
            cinfo.max_h_samp_factor % comp.h_samp_factor != 0 || cinfo.max_v_samp_factor % comp.v_samp_factor != 0)
            return false;
        const int across = cinfo.max_h_samp_factor / comp.h_samp_factor;
        const int down = cinfo.max_v_samp_factor / comp.v_samp_factor;
        if (!((across == 1 && down == 1) || (across == 2 && down == 1) || (across == 2 && down == 2)))
            return false;
    }
    return true;
}

// Whether the one scan finds every table it uses in the stream (the SIMD library would make up
// missing Huffman tables, the 8-bit build refuses the stream), with the quantisation steps of 8-bit
// samples (at most 255: the SIMD inverse DCT multiplies them in 16 bits).
bool TablesDecodeAlike(const jpeg_decompress_struct& cinfo)
{
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info* comp = cinfo.cur_comp_info[i];
        if (!comp || comp->dc_tbl_no < 0 || comp->dc_tbl_no >= NUM_HUFF_TBLS || comp->ac_tbl_no < 0 ||
            comp->ac_tbl_no >= NUM_HUFF_TBLS || !cinfo.dc_huff_tbl_ptrs[comp->dc_tbl_no] ||
            !cinfo.ac_huff_tbl_ptrs[comp->ac_tbl_no])
            return false;
    }
    for (int c = 0; c < cinfo.num_components; ++c) {
        const int q = cinfo.comp_info[c].quant_tbl_no;
        if (q < 0 || q >= NUM_QUANT_TBLS || !cinfo.quant_tbl_ptrs[q])
            return false;
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.quant_tbl_ptrs[q]->quantval[k] > 255)
                return false;
    }
    return true;
}

// Whether a block's samples lie where the SIMD inverse DCT gives the bytes of the one in C. The 8-bit
// build (and the C code here, which is the same) limits a sample to 0 ... 255 only within 512 of its
// centre and wraps further values round (its table is built so that no corrupt block reads past it);
// the SIMD code saturates every value, and holds its products and first-pass values in 16 bits. A
// block of sound image data mostly stays far inside both. The bound: each coefficient's worst
// contribution to a sample, in eighths of the coefficient (the DC one 1, the first row's and column's
// sqrt 2, taken as 1.5, the others' 2), all of them below 500. Below it, no product or first-pass
// value passes 16 bits either.
constexpr uint32_t kSimdRange = 500 * 8 * 2;

// A component's quantisation steps times the doubled eighths of the bound, so that a block costs one
// multiply-add a coefficient. Steps are at most 255 (TablesDecodeAlike): a product fits 16 bits and
// the sum over a block 32.
void WeighSteps(const UINT16* steps, uint16_t* weighted)
{
    for (int k = 0; k < DCTSIZE2; ++k) {
        const bool firstRowOrColumn = k < DCTSIZE || k % DCTSIZE == 0;
        weighted[k] = uint16_t(steps[k] * (k == 0 ? 2 : firstRowOrColumn ? 3 : 4));
    }
}

bool BlockInSimdRange(const JCOEF* coefficients, const uint16_t* weighted)
{
    uint32_t sum = 0;
    for (int k = 0; k < DCTSIZE2; ++k) {
        const int32_t c = coefficients[k];
        sum += uint32_t(c < 0 ? -c : c) * weighted[k];
    }
    return sum <= kSimdRange;
}

// Every block goes through the bound: inside it, the library's own (SIMD) inverse DCT; outside it,
// its C inverse DCT, which gives the 8-bit build's bytes for every block.
void CheckedInverseDct(j_decompress_ptr cinfo, jpeg_component_info* component, JCOEFPTR block, JSAMPARRAY rows,
                       JDIMENSION column)
{
    auto* job = static_cast<SimdDecodeJob*>(cinfo->client_data);
    const int c = component->component_index;
    if (BlockInSimdRange(block, job->weightedSteps[c]))
        job->inverseDct[c](cinfo, component, block, rows, column);
    else
        jpeg_idct_islow(cinfo, component, block, rows, column);
}

// The library work of one decompression; a decline longjmps out of it.
bool DecompressBody(SimdDecodeJob* job)
{
    jpeg_decompress_struct& cinfo = job->cinfo;
    jpeg_create_decompress(&cinfo);
    job->created = true;
    job->src.init_source = InitSource;
    job->src.fill_input_buffer = FillInputBuffer;
    job->src.skip_input_data = SkipInputData;
    job->src.resync_to_restart = jpeg_resync_to_restart;
    job->src.term_source = TermSource;
    job->src.next_input_byte = job->stream;
    job->src.bytes_in_buffer = static_cast<size_t>(job->length);
    cinfo.src = &job->src;

    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8 ||
        (cinfo.num_components != 1 && cinfo.num_components != 3) || jpeg_has_multiple_scans(&cinfo) ||
        !SamplingDecodesAlike(cinfo) || !TablesDecodeAlike(cinfo))
        return false;
    cinfo.dct_method = JDCT_ISLOW;  // the 8-bit build's
    // The colour space as the 8-bit build takes it.
    if (job->assumeRgb && cinfo.num_components == 3 && !cinfo.saw_JFIF_marker && !cinfo.saw_Adobe_marker) {
        cinfo.jpeg_color_space = JCS_RGB;
        cinfo.out_color_space = JCS_RGB;
    }

    jpeg_calc_output_dimensions(&cinfo);
    const uint64_t rowBytes = uint64_t(cinfo.output_width) * uint64_t(cinfo.output_components);
    if (rowBytes == 0 || rowBytes * cinfo.output_height > job->capacity)
        return false;

    jpeg_start_decompress(&cinfo);
    // The methods are chosen as the output pass starts (the accurate integer one: the default), and
    // looked up again for every block.
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        job->inverseDct[c] = cinfo.idct->inverse_DCT[c];
        if (!job->inverseDct[c] || component.component_index != c || !component.quant_table)
            return false;
        WeighSteps(component.quant_table->quantval, job->weightedSteps[c]);
        cinfo.idct->inverse_DCT[c] = CheckedInverseDct;
    }
    // The rows go straight into the caller's buffer.
    auto rows = static_cast<JSAMPARRAY>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, sizeof(JSAMPROW) * cinfo.output_height));
    for (JDIMENSION y = 0; y < cinfo.output_height; ++y)
        rows[y] = job->out + rowBytes * y;
    while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline) == 0)
            return false;
    }
    jpeg_finish_decompress(&cinfo);
    job->written = rowBytes * cinfo.output_height;
    return true;
}

bool RunDecompress(SimdDecodeJob* job)
{
    if (setjmp(job->err.recovery))
        return false;
    return DecompressBody(job);
}

}  // namespace

bool JpegDecompressSimd8(const uint8_t* stream, uint64_t length, void* out, uint64_t capacity, bool assumeRgb,
                         uint64_t* written)
{
    if (!stream || !out || length == 0)
        return false;
    SimdDecodeJob job;
    std::memset(&job, 0, sizeof job);
    job.stream = stream;
    job.length = length;
    job.out = static_cast<uint8_t*>(out);
    job.capacity = capacity;
    job.assumeRgb = assumeRgb;
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.cinfo.client_data = &job;
    job.err.pub.error_exit = Decline;
    job.err.pub.emit_message = DeclineOnWarning;

    const bool ok = RunDecompress(&job);
    if (job.created)
        jpeg_destroy_decompress(&job.cinfo);
    if (ok && written)
        *written = job.written;
    return ok;
}
