#include "accessibility.h"

#include <commctrl.h>
#include <new>
#include <oleacc.h>
#include <optional>

namespace
{

template <typename Function> Function Entry(HMODULE module, const char *name)
{
    return module ? reinterpret_cast<Function>(
                        reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                  : nullptr;
}

// The COM and accessibility calls, looked up once; any may be missing.
struct Com {
    HRESULT(WINAPI *create)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *) = nullptr;
    HRESULT(WINAPI *createStandard)(HWND, LONG, REFIID, void **) = nullptr;
    LRESULT(WINAPI *resultFromObject)(REFIID, WPARAM, LPUNKNOWN) = nullptr;
    BSTR(WINAPI *allocString)(const OLECHAR *) = nullptr;
    void(WINAPI *freeString)(BSTR) = nullptr;
};

// Loaded on the window's thread, which keeps COM until it ends (the save dialog uses it too).
const Com &LoadedCom()
{
    static const Com com = [] {
        Com c;
        const HMODULE ole = LoadLibraryW(L"ole32.dll");
        const auto initialize = Entry<HRESULT(WINAPI *)(LPVOID, DWORD)>(ole, "CoInitializeEx");
        if (initialize)
            initialize(nullptr, COINIT_APARTMENTTHREADED);
        c.create = Entry<decltype(c.create)>(ole, "CoCreateInstance");
        const HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
        c.createStandard = Entry<decltype(c.createStandard)>(oleacc, "CreateStdAccessibleObject");
        c.resultFromObject = Entry<decltype(c.resultFromObject)>(oleacc, "LresultFromObject");
        const HMODULE oleaut = LoadLibraryW(L"oleaut32.dll");
        c.allocString = Entry<decltype(c.allocString)>(oleaut, "SysAllocString");
        c.freeString = Entry<decltype(c.freeString)>(oleaut, "SysFreeString");
        return c;
    }();
    return com;
}

// Whether the system can make the objects a control answers with.
bool CanAnswer()
{
    const Com &com = LoadedCom();
    return com.createStandard && com.resultFromObject && com.allocString && com.freeString;
}

bool IsSelf(const VARIANT &child)
{
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// What a control tells screen readers in place of what the system would say of it.
struct Spoken {
    std::optional<std::wstring> name, description;
};

// The system's own object for a control, with its name or description replaced. Everything else
// (role, state, place, default action) is the system's, and so is every error: a client that
// keeps the object after the window is gone gets the errors the system's object gives then.
class SpokenAccessible final : public IAccessible, public IOleWindow
{
public:
    SpokenAccessible(HWND control, IAccessible *standard, Spoken spoken)
        : m_control(control), m_standard(standard), m_spoken(std::move(spoken))
    {
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible))
            *object = static_cast<IAccessible *>(this);
        else if (iid == __uuidof(IOleWindow))
            *object = static_cast<IOleWindow *>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&m_references);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch. Invoke goes through this object's own methods, so that a client asking by
    // dispatch id hears the same name.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override
    {
        return m_standard->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo **type) override
    {
        return m_standard->GetTypeInfo(index, locale, type);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID locale,
                                            DISPID *ids) override
    {
        return m_standard->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID locale, WORD flags,
                                     DISPPARAMS *parameters, VARIANT *result, EXCEPINFO *exception,
                                     UINT *argumentError) override
    {
        ITypeInfo *type = nullptr;
        const HRESULT got = m_standard->GetTypeInfo(0, locale, &type);
        if (FAILED(got) || !type)
            return FAILED(got) ? got : E_NOTIMPL;
        const HRESULT invoked = type->Invoke(static_cast<IAccessible *>(this), id, flags,
                                             parameters, result, exception, argumentError);
        type->Release();
        return invoked;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR *name) override
    {
        if (!name)
            return E_POINTER;
        return replaced(m_standard->get_accName(child, name), child, m_spoken.name, *name);
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch **parent) override
    {
        return m_standard->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG *count) override
    {
        return m_standard->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch **object) override
    {
        return m_standard->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR *value) override
    {
        return m_standard->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR *description) override
    {
        if (!description)
            return E_POINTER;
        return replaced(m_standard->get_accDescription(child, description), child,
                        m_spoken.description, *description);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT *role) override
    {
        return m_standard->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT *state) override
    {
        return m_standard->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR *help) override
    {
        return m_standard->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR *file, VARIANT child, LONG *topic) override
    {
        return m_standard->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR *shortcut) override
    {
        return m_standard->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT *child) override
    {
        return m_standard->get_accFocus(child);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT *children) override
    {
        return m_standard->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR *action) override
    {
        return m_standard->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override
    {
        return m_standard->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG *left, LONG *top, LONG *width, LONG *height,
                                          VARIANT child) override
    {
        return m_standard->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT *end) override
    {
        return m_standard->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT *child) override
    {
        return m_standard->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        return m_standard->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override
    {
        return m_standard->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override
    {
        return m_standard->put_accValue(child, value);
    }

    // IOleWindow: which window the object stands for (the way clients find it again).
    HRESULT STDMETHODCALLTYPE GetWindow(HWND *window) override
    {
        if (!window)
            return E_POINTER;
        *window = m_control;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

private:
    ~SpokenAccessible() { m_standard->Release(); }

    // The system's answer `own` (in `text`), or ours in its place. The system's object judges
    // the child and whether the control is still there.
    static HRESULT replaced(HRESULT own, const VARIANT &child,
                            const std::optional<std::wstring> &ours, BSTR &text)
    {
        if (FAILED(own) || !IsSelf(child) || !ours)
            return own;
        const Com &com = LoadedCom();
        com.freeString(text);
        text = com.allocString(ours->c_str());
        return text ? S_OK : E_OUTOFMEMORY;
    }

    LONG m_references = 1;
    HWND m_control;
    IAccessible *m_standard;
    const Spoken m_spoken;
};

// Where a control keeps what it tells screen readers, for as long as it exists.
constexpr wchar_t kSpokenProperty[] = L"Glimtrace.Spoken";

// What such a control answers WM_GETOBJECT with: its object, or 0 (the system's own object)
// where it cannot be made.
LRESULT SpokenObject(HWND control, const Spoken &spoken, WPARAM flags)
{
    if (!CanAnswer())
        return 0;
    const Com &com = LoadedCom();
    IAccessible *standard = nullptr;
    if (FAILED(com.createStandard(control, OBJID_CLIENT, __uuidof(IAccessible),
                                  reinterpret_cast<void **>(&standard))) ||
        !standard)
        return 0;
    auto *object = new (std::nothrow) SpokenAccessible(control, standard, spoken);
    if (!object) {
        standard->Release();
        return 0;
    }
    // The client holds its own reference from here on.
    const LRESULT result =
        com.resultFromObject(__uuidof(IAccessible), flags, static_cast<IAccessible *>(object));
    object->Release();
    return result < 0 ? 0 : result;
}

LRESULT CALLBACK AnswerSpoken(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR)
{
    // The object id travels as a DWORD: OBJID_CLIENT is negative as a LONG only.
    if (message == WM_GETOBJECT && static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT)) {
        if (const auto *spoken = static_cast<const Spoken *>(GetPropW(control, kSpokenProperty)))
            if (const LRESULT object = SpokenObject(control, *spoken, wParam))
                return object;
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(control, AnswerSpoken, 0);
        delete static_cast<Spoken *>(RemovePropW(control, kSpokenProperty));
    }
    return DefSubclassProc(control, message, wParam, lParam);
}

// What `control` tells screen readers, made on first use; nullptr where it cannot be.
Spoken *SpokenOf(HWND control)
{
    if (auto *spoken = static_cast<Spoken *>(GetPropW(control, kSpokenProperty)))
        return spoken;
    auto *spoken = new Spoken;
    if (!SetPropW(control, kSpokenProperty, spoken)) {
        delete spoken;
        return nullptr;
    }
    if (!SetWindowSubclass(control, AnswerSpoken, 0, 0)) {
        RemovePropW(control, kSpokenProperty);
        delete spoken;
        return nullptr;
    }
    return spoken;
}

// Annotates one property of a control for the system's accessibility proxy.
bool AnnotateControl(HWND control, MSAAPROPID property, const std::wstring &text)
{
    const Com &com = LoadedCom();
    IAccPropServices *properties = nullptr;
    if (!com.create ||
        FAILED(com.create(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IAccPropServices, reinterpret_cast<void **>(&properties))) ||
        !properties)
        return false;
    const HRESULT set =
        properties->SetHwndPropStr(control, OBJID_CLIENT, CHILDID_SELF, property, text.c_str());
    properties->Release();
    return SUCCEEDED(set);
}

} // namespace

bool SetAccessibleName(HWND control, const std::wstring &name)
{
    if (!control)
        return false;
    const bool annotated = AnnotateControl(control, PROPID_ACC_NAME, name);
    Spoken *spoken = SpokenOf(control);
    if (spoken)
        spoken->name = name;
    return annotated || (spoken && CanAnswer());
}

bool SetAccessibleDescription(HWND control, const std::wstring &description)
{
    if (!control)
        return false;
    const bool annotated = AnnotateControl(control, PROPID_ACC_DESCRIPTION, description);
    Spoken *spoken = SpokenOf(control);
    if (spoken)
        spoken->description = description;
    return annotated || (spoken && CanAnswer());
}
