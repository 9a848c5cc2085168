/*
 * Wraps a Duktape heap in a size-counting allocator and a setjmp/longjmp guard, so that an engine
 * fault abandons the heap instead of ending the process. Each public call resets the refused flag
 * and runs a body under Heap::Guarded, and the body enters Duktape only through duk_safe_call. A
 * result is read off the value stack, copied out, and only then is the stack cleared. Every
 * allocation carries a linked header, so Abandon can free the whole heap without Duktape. A
 * process-wide CompiledProgram, behind a mutex, lets engines share the bytecode of the last
 * program added.
 */
#include "json/ScriptEngine.h"

#include "base/Ascii.h"
#include "base/Utf8.h"

#include "json/ScriptText.h"
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <duktape.h>
#include <mutex>
#include <new>

namespace json {
namespace {

// Header of every allocation: its size, for the cap, and links, so that a heap abandoned
// after a fatal error can still be freed block by block.
struct alignas(std::max_align_t) Block {
    // alignas on the struct makes sizeof(Block) a multiple of the strictest alignment, so the
    // payload at block + 1 is aligned for any type Duktape stores there.
    Block* prev;
    Block* next;
    // The size Duktape asked for, header excluded; used and peak are sums of these.
    std::size_t size;
};

// The last program added, with its compiled form. Every document adds the same script, and
// loading its bytecode is much cheaper than compiling it again in each new heap.
struct CompiledProgram {
    // Guards code and bytecode together, since engines on different threads share this one
    // instance.
    std::mutex mutex;
    std::string code;
    std::string bytecode;
};

CompiledProgram& LastProgram() {
    static CompiledProgram program;
    return program;
}

} // namespace

// text points into the Duktape value stack and is valid only until that stack is cleared.
struct ScriptEngine::Result {
    const char* text = nullptr;
    std::size_t textLength = 0;
    double number = 0;
    bool truth = false;
};

// The Duktape heap with its allocator and its fatal-error guard.
//
// Duktape reports errors with longjmp, and a fatal error may not return into Duktape. All
// work therefore runs in "bodies" called under Guarded(): a body makes its Duktape calls
// inside duk_safe_call, and should Duktape still raise a fatal error, the handler jumps back
// to Guarded(), which abandons the heap. Bodies and safe-call functions hold no objects
// with destructors, since a longjmp may leave them.
struct ScriptEngine::Heap {
    // The cap is not enforced until capped is set, which happens after the heap is created.
    explicit Heap(std::size_t memoryCap) : cap(memoryCap) {}
    ~Heap();
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    using Body = void (*)(Heap&, void*);
    // Returns false when Fatal jumped back, in which case the heap has already been abandoned.
    bool Guarded(Body body, void* arg);
    void Abandon();

    static void* Alloc(void* udata, duk_size_t size);
    static void* Realloc(void* udata, void* ptr, duk_size_t size);
    static void Free(void* udata, void* ptr);
    static void Fatal(void* udata, const char* message);

    struct EvalCall {
        std::string_view code;
        Want want = Want::Nothing;
        Result* result = nullptr;
        bool ok = false;
    };
    static duk_ret_t EvalSafe(duk_context* ctx, void* udata);
    static void EvalBody(Heap& heap, void* arg);

    struct AddCall {
        std::string_view code;
        std::string_view bytecode; // the compiled form of `code`, when known
        // Points into the dumped buffer left on the Duktape stack, valid until the stack is
        // cleared.
        const char* dumped = nullptr;
        std::size_t dumpedLength = 0;
        bool ok = false;
    };
    static duk_ret_t AddSafe(duk_context* ctx, void* udata);
    static void AddBody(Heap& heap, void* arg);

    struct AssignCall {
        std::string_view name;
        std::string_view text;
        bool ok = false;
    };
    static duk_ret_t AssignSafe(duk_context* ctx, void* udata);
    static void AssignBody(Heap& heap, void* arg);

    static void ClearStackBody(Heap& heap, void*) { duk_set_top(heap.ctx, 0); }

    // Alloc's check of cap - used relies on used never exceeding cap once capped; SetMemoryCap and
    // the constructor keep that true.
    std::size_t cap;
    std::size_t used = 0;
    std::size_t peak = 0;
    Block* blocks = nullptr;
    duk_context* ctx = nullptr;
    // The jmp_buf of the Guarded call now running, null between calls; Fatal jumps to it.
    std::jmp_buf* guard = nullptr;
    // The cap holds once the heap is set up: Duktape cannot recover from an allocation that
    // fails while it builds its built-ins.
    bool capped = false;
    bool languageSet = false;
    // An allocation was refused since the present call began.
    bool refused = false;
};

// The heap is destroyed under the guard so a fatal error during teardown still lands in Abandon,
// which then frees any blocks left in the list.
ScriptEngine::Heap::~Heap() {
    if (ctx) {
        Guarded(
            [](Heap& heap, void*) {
                duk_destroy_heap(heap.ctx);
                heap.ctx = nullptr;
            },
            nullptr);
    }
    Abandon();
}

bool ScriptEngine::Heap::Guarded(Body body, void* arg) {
    // env is a local: guard must be reset before returning, or a later Fatal would jump into a
    // dead frame.
    std::jmp_buf env;
    guard = &env;
    if (setjmp(env) == 0) {
        body(*this, arg);
        guard = nullptr;
        return true;
    }
    // Back from the fatal-error handler: the heap's state is unknown, so it is never
    // entered again, not even to destroy it.
    guard = nullptr;
    Abandon();
    return false;
}

// Frees blocks directly with std::free and nulls ctx, so Usable turns false and Duktape is never
// called on this heap again.
void ScriptEngine::Heap::Abandon() {
    ctx = nullptr;
    while (blocks) {
        Block* next = blocks->next;
        std::free(blocks);
        blocks = next;
    }
    used = 0;
}

void* ScriptEngine::Heap::Alloc(void* udata, duk_size_t size) {
    auto& heap = *static_cast<Heap*>(udata);
    // Written as size > cap - used so that used + size cannot overflow; for example, cap 100, used
    // 90 and size 20 is refused, since 20 > 10.
    if (heap.capped && size > heap.cap - heap.used) {
        heap.refused = true;
        return nullptr;
    }
    // The header sits in front of the payload; Duktape only ever sees block + 1.
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!block) {
        heap.refused = true;
        return nullptr;
    }
    // The new block is pushed at the head of the list, which makes insertion constant time.
    block->prev = nullptr;
    block->next = heap.blocks;
    block->size = size;
    if (heap.blocks)
        heap.blocks->prev = block;
    heap.blocks = block;
    heap.used += size;
    heap.peak = std::max(heap.peak, heap.used);
    return block + 1;
}

void* ScriptEngine::Heap::Realloc(void* udata, void* ptr, duk_size_t size) {
    if (!ptr)
        return Alloc(udata, size);
    // A zero size frees the block and returns null, matching realloc-style use.
    if (size == 0) {
        Free(udata, ptr);
        return nullptr;
    }
    auto& heap = *static_cast<Heap*>(udata);
    Block* block = static_cast<Block*>(ptr) - 1;
    const std::size_t old = block->size;
    // Only growth is checked, so shrinking always succeeds; with old 40, size 100, cap 200 and
    // used 180, growth 60 > 20 is refused and the old block stays valid.
    if (heap.capped && size > old && size - old > heap.cap - heap.used) {
        heap.refused = true;
        return nullptr;
    }
    // The neighbours are read before realloc because the block may move, and its old address must
    // not be read afterwards.
    Block* const prev = block->prev;
    Block* const next = block->next;
    auto* moved = static_cast<Block*>(std::realloc(block, sizeof(Block) + size));
    // On failure realloc leaves the old block in place, still linked and counted.
    if (!moved) {
        heap.refused = true;
        return nullptr;
    }
    if (prev)
        prev->next = moved;
    else
        heap.blocks = moved;
    if (next)
        next->prev = moved;
    moved->size = size;
    heap.used = heap.used - old + size;
    heap.peak = std::max(heap.peak, heap.used);
    return moved + 1;
}

void ScriptEngine::Heap::Free(void* udata, void* ptr) {
    if (!ptr)
        return;
    auto& heap = *static_cast<Heap*>(udata);
    // Unlinks the block, updating the list head when it was the first one.
    Block* block = static_cast<Block*>(ptr) - 1;
    if (block->prev)
        block->prev->next = block->next;
    else
        heap.blocks = block->next;
    if (block->next)
        block->next->prev = block->prev;
    heap.used -= block->size;
    std::free(block);
}

// The message is ignored; the jump makes Guarded return false and abandon the heap.
void ScriptEngine::Heap::Fatal(void* udata, const char*) {
    auto& heap = *static_cast<Heap*>(udata);
    if (heap.guard)
        std::longjmp(*heap.guard, 1);
    // Unreachable: Duktape is only ever entered from a body under Guarded().
    std::abort();
}

// The conversions run inside the safe call, so an error thrown while converting the value, for
// example by a toString method, becomes a plain failure instead of a fatal error.
duk_ret_t ScriptEngine::Heap::EvalSafe(duk_context* ctx, void* udata) {
    auto& call = *static_cast<EvalCall*>(udata);
    // Eval code run in the global scope: declarations become globals that stay, and the
    // completion value is left on the stack.
    duk_eval_lstring(ctx, call.code.data(), call.code.size());
    switch (call.want) {
    case Want::Nothing:
        break;
    case Want::Text:
        if (duk_is_null_or_undefined(ctx, -1)) {
            duk_pop(ctx);
            duk_push_string(ctx, "");
        } else if (!duk_is_string(ctx, -1) || duk_is_symbol(ctx, -1)) {
            duk_to_string(ctx, -1);
        }
        break;
    case Want::Number:
        // duk_to_number converts in place; only a NaN that came from converting is replaced, so
        // "abc" gives 0, "12" gives 12, and a NaN number stays NaN.
        if (!duk_is_number(ctx, -1) && std::isnan(duk_to_number(ctx, -1))) {
            duk_pop(ctx);
            duk_push_number(ctx, 0);
        }
        break;
    case Want::Truth:
        duk_to_boolean(ctx, -1);
        break;
    }
    // One value, the converted completion value, is left as the safe call's result.
    return 1;
}

void ScriptEngine::Heap::EvalBody(Heap& heap, void* arg) {
    auto& call = *static_cast<EvalCall*>(arg);
    duk_context* ctx = heap.ctx;
    // Starting from an empty stack makes index -1 the result after the call.
    duk_set_top(ctx, 0);
    // With no arguments and one result, a failure leaves the error object as that result instead.
    call.ok = duk_safe_call(ctx, EvalSafe, &call, 0, 1) == DUK_EXEC_SUCCESS;
    if (!call.ok)
        return;
    // The value stays on the stack, keeping the text alive until the caller has copied it.
    Result& result = *call.result;
    switch (call.want) {
    case Want::Nothing:
        break;
    case Want::Text:
        result.text = duk_get_lstring(ctx, -1, &result.textLength);
        break;
    case Want::Number:
        result.number = duk_get_number(ctx, -1);
        break;
    case Want::Truth:
        result.truth = duk_get_boolean(ctx, -1) != 0;
        break;
    }
}

// On the bytecode path the loaded function is run and no result is returned, so the dumped pointer
// stays unset. On the compile path the stack goes fn, fn fn, fn buf, buf fn, buf ret, buf: the
// function is dumped before it runs, and the buffer remains as the result.
duk_ret_t ScriptEngine::Heap::AddSafe(duk_context* ctx, void* udata) {
    auto& call = *static_cast<AddCall*>(udata);
    if (!call.bytecode.empty()) {
        void* buffer = duk_push_fixed_buffer(ctx, call.bytecode.size());
        std::memcpy(buffer, call.bytecode.data(), call.bytecode.size());
        duk_load_function(ctx);
        duk_call(ctx, 0);
        return 0;
    }
    duk_compile_lstring(ctx, 0, call.code.data(), call.code.size());
    duk_dup_top(ctx);
    duk_dump_function(ctx);
    duk_insert(ctx, -2);
    duk_call(ctx, 0);
    duk_pop(ctx);
    return 1; // the compiled form
}

void ScriptEngine::Heap::AddBody(Heap& heap, void* arg) {
    auto& call = *static_cast<AddCall*>(arg);
    duk_set_top(heap.ctx, 0);
    call.ok = duk_safe_call(heap.ctx, AddSafe, &call, 0, 1) == DUK_EXEC_SUCCESS;
    if (call.ok && call.bytecode.empty())
        call.dumped = static_cast<const char*>(duk_get_buffer_data(heap.ctx, -1, &call.dumpedLength));
}

// The stack goes global, text, global, value; putting the property pops the value into the global
// variable. A decode error throws before the put, so the variable is left unchanged.
duk_ret_t ScriptEngine::Heap::AssignSafe(duk_context* ctx, void* udata) {
    auto& call = *static_cast<AssignCall*>(udata);
    duk_push_global_object(ctx);
    duk_push_lstring(ctx, call.text.data(), call.text.size());
    duk_json_decode(ctx, -1);
    duk_put_prop_lstring(ctx, -2, call.name.data(), call.name.size());
    return 0;
}

void ScriptEngine::Heap::AssignBody(Heap& heap, void* arg) {
    auto& call = *static_cast<AssignCall*>(arg);
    duk_set_top(heap.ctx, 0);
    call.ok = duk_safe_call(heap.ctx, AssignSafe, &call, 0, 1) == DUK_EXEC_SUCCESS;
    // Nothing is read from the stack, so it is cleared at once on success and on failure alike.
    duk_set_top(heap.ctx, 0);
}

ScriptEngine::ScriptEngine(std::size_t memoryCap) {
    // Using nothrow means a failed allocation leaves m_heap null, and then Usable is false instead
    // of an exception escaping.
    m_heap.reset(new (std::nothrow) Heap(memoryCap));
    if (!m_heap)
        return;
    m_heap->Guarded(
        [](Heap& h, void*) {
            h.ctx = duk_create_heap(Heap::Alloc, Heap::Realloc, Heap::Free, &h, Heap::Fatal);
        },
        nullptr);
    // The heap is created uncapped; if creation alone went past the cap, it is dropped. If
    // creation failed under the guard, ctx stays null and the engine is unusable.
    if (m_heap->peak > m_heap->cap) {
        m_heap.reset();
        return;
    }
    m_heap->capped = true;
}

ScriptEngine::~ScriptEngine() = default;

bool ScriptEngine::Usable() const {
    return m_heap && m_heap->ctx;
}

bool ScriptEngine::SetMemoryCap(std::size_t memoryCap) {
    // A cap below what is already held is refused, keeping used <= cap for Alloc's subtraction.
    if (!Usable() || memoryCap < m_heap->used)
        return false;
    m_heap->cap = memoryCap;
    return true;
}

std::size_t ScriptEngine::MemoryCap() const {
    return m_heap ? m_heap->cap : 0;
}

bool ScriptEngine::RanOutOfMemory() const {
    return m_heap && m_heap->refused;
}

std::size_t ScriptEngine::BytesInUse() const {
    return m_heap ? m_heap->used : 0;
}

std::size_t ScriptEngine::PeakBytes() const {
    return m_heap ? m_heap->peak : 0;
}

// Both names select the same engine; the choice only unlocks AddCode, Eval... and AssignJson.
bool ScriptEngine::SetLanguage(std::string_view language) {
    if (!Usable() ||
        !(base::EqualsIgnoreCase(language, "JavaScript") || base::EqualsIgnoreCase(language, "JScript")))
        return false;
    m_heap->languageSet = true;
    return true;
}

bool ScriptEngine::Evaluate(std::string_view code, Want want, Result& result) {
    if (!Usable() || !m_heap->languageSet)
        return false;
    // Clearing the flag here makes RanOutOfMemory describe this call alone.
    m_heap->refused = false;
    Heap::EvalCall call;
    call.code = code;
    call.want = want;
    call.result = &result;
    // False either when the heap was abandoned by a fatal error or when the script threw.
    return m_heap->Guarded(Heap::EvalBody, &call) && call.ok;
}

bool ScriptEngine::AddCode(std::string_view code) {
    if (!Usable() || !m_heap->languageSet)
        return false;
    m_heap->refused = false;
    Heap::AddCall call;
    call.code = code;
    std::string bytecode;
    CompiledProgram& last = LastProgram();
    // If locking or copying throws, bytecode stays empty and the program is simply compiled again.
    try {
        const std::lock_guard lock(last.mutex);
        if (last.code == code)
            bytecode = last.bytecode;
    } catch (...) {
        bytecode.clear();
    }
    // The view points at the local copy, which outlives the guarded call.
    call.bytecode = bytecode;
    const bool ok = m_heap->Guarded(Heap::AddBody, &call) && call.ok;
    if (ok && call.dumped && call.dumpedLength > 0) {
        try {
            // The copies are made before locking, so allocation happens outside the lock. The
            // swapped-out old strings are freed when these locals die, which is after the lock is
            // released.
            std::string newCode(code);
            std::string newBytecode(call.dumped, call.dumpedLength);
            const std::lock_guard lock(last.mutex);
            last.code.swap(newCode);
            last.bytecode.swap(newBytecode);
        } catch (...) {
            // Keeping the compiled form is only a saving.
        }
    }
    // After a fatal error ctx is null, so the stack is only cleared on a heap that is still live.
    if (Usable())
        m_heap->Guarded(Heap::ClearStackBody, nullptr);
    return ok;
}

bool ScriptEngine::Eval(std::string_view code) {
    Result result;
    const bool ok = Evaluate(code, Want::Nothing, result);
    if (Usable())
        m_heap->Guarded(Heap::ClearStackBody, nullptr);
    return ok;
}

std::optional<std::string> ScriptEngine::EvalText(std::string_view code) {
    Result result;
    std::optional<std::string> text;
    if (Evaluate(code, Want::Text, result) && result.text) {
        try {
            // The text is copied before the stack is cleared because result.text points into it;
            // running out of memory gives nullopt.
            text = WellFormedUtf8(std::string_view(result.text, result.textLength));
        } catch (const std::bad_alloc&) {
            text.reset();
        }
    }
    if (Usable())
        m_heap->Guarded(Heap::ClearStackBody, nullptr);
    return text;
}

std::optional<double> ScriptEngine::EvalNumber(std::string_view code) {
    Result result;
    const bool ok = Evaluate(code, Want::Number, result);
    if (Usable())
        m_heap->Guarded(Heap::ClearStackBody, nullptr);
    return ok ? std::optional<double>(result.number) : std::nullopt;
}

std::optional<bool> ScriptEngine::EvalBool(std::string_view code) {
    Result result;
    const bool ok = Evaluate(code, Want::Truth, result);
    if (Usable())
        m_heap->Guarded(Heap::ClearStackBody, nullptr);
    return ok ? std::optional<bool>(result.truth) : std::nullopt;
}

bool ScriptEngine::AssignJson(std::string_view name, std::string_view jsonText) {
    if (!Usable() || !m_heap->languageSet)
        return false;
    m_heap->refused = false;
    Heap::AssignCall call;
    call.name = name;
    std::string repaired;
    // Ill-formed input is repaired first; repaired must outlive the guarded call, because jsonText
    // then views it.
    if (!base::IsWellFormedUtf8(jsonText)) {
        try {
            repaired = WellFormedUtf8(jsonText);
        } catch (const std::bad_alloc&) {
            // A failed repair counts as refused memory, so the caller can tell it from a text that
            // is not JSON.
            m_heap->refused = true;
            return false;
        }
        jsonText = repaired;
    }
    call.text = jsonText;
    return m_heap->Guarded(Heap::AssignBody, &call) && call.ok;
}

void ScriptEngine::RaiseFatal() {
    if (Usable())
        m_heap->Guarded([](Heap& h, void*) { duk_fatal(h.ctx, "raised on request"); }, nullptr);
}

} // namespace json
