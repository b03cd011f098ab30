#ifndef ZELDREAM_PYTHON_KEPTOBJECTS_HPP
#define ZELDREAM_PYTHON_KEPTOBJECTS_HPP

// Keeping alive the Python objects a C++ object points into, in a way Python's cyclic garbage
// collector can see: a user object that holds a sampler and whose method is the sampler's log
// density forms a cycle, which hidden references (py::keep_alive) would leak.
//
// Rule: every reference is reported to the collector (tp_traverse). To break a cycle the
// collector clears only the Python callables (tp_clear), since a C++ object may keep pointing to
// everything else: a cleared callable is None, and calling it raises TypeError, never a crash.

#include <pybind11/pybind11.h>

#include <map>
#include <string>

namespace ZelDREAMPython {

namespace py = pybind11;

//! Python objects held by role ("target", "prior 2", ...): holding a new one for a role
//! releases the one held before. Needs the GIL.
class KeptObjects {
public:
    //! Holds `object` for `role`; None releases what the role held.
    void keep(const std::string& role, py::object object) {
        if (object.is_none())
            objects.erase(role);
        else
            objects[role] = std::move(object);
    }
    //! Releases every role whose name begins with `prefix`.
    void releasePrefix(const std::string& prefix) {
        for (auto it = objects.lower_bound(prefix); it != objects.end() && it->first.rfind(prefix, 0) == 0;)
            it = objects.erase(it);
    }
    int traverse(visitproc visit, void* arg) const {
        for (const auto& entry : objects)
            Py_VISIT(entry.second.ptr());
        return 0;
    }

private:
    std::map<std::string, py::object> objects;
};

//! A C++ target that holds the Python objects it points into (grid or model, likelihood, priors,
//! data), reported to the garbage collector; it clears none of them, the callables do.
template <typename Target> class KeepingTarget : public Target {
public:
    using Target::Target;
    int traverse(visitproc visit, void* arg) const { return kept.traverse(visit, arg); }
    void clearCallables() {}
    KeptObjects kept;
};

namespace detail {
//! The C++ object of a Python instance of T, or null while it is not (or no longer) constructed.
//! The collector may visit an instance at any moment of its life, also before pybind11 has laid
//! out its value (the memory is zeroed then), so this reads the instance's flags directly and
//! never goes through py::cast. Instances with several C++ bases (not used here) report null.
template <typename T> T* constructedInstance(PyObject* self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    if (!instance->simple_layout || !instance->simple_holder_constructed)
        return nullptr;
    return static_cast<T*>(instance->simple_value_holder[0]);
}
} // namespace detail

//! Type set-up that makes T's instances visible to the cyclic garbage collector. T provides
//! `int traverse(visitproc, void*) const` and `void clearCallables()`.
template <typename T> py::custom_type_setup garbageCollected() {
    return py::custom_type_setup([](PyHeapTypeObject* heapType) {
        PyTypeObject* type = &heapType->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
            Py_VISIT(Py_TYPE(self)); // an instance of a heap type holds its type
            const T* object = detail::constructedInstance<T>(self);
            return object != nullptr ? object->traverse(visit, arg) : 0;
        };
        type->tp_clear = [](PyObject* self) -> int {
            if (T* object = detail::constructedInstance<T>(self))
                object->clearCallables();
            return 0;
        };
        // Untracked before the C++ destructor runs, so a collection it triggers never visits a
        // half-destroyed object.
        type->tp_dealloc = [](PyObject* self) {
            PyObject_GC_UnTrack(self);
            py::detail::pybind11_object_dealloc(self);
        };
    });
}

} // namespace ZelDREAMPython

#endif
