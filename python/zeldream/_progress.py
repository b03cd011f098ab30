"""The progress report of a sampling run: a tqdm bar where someone can see it, a caller's
function, or nothing."""

import sys
import warnings

# progress= value that shows the bar wherever the output goes.
ALWAYS = "bar"


def _in_notebook():
    """True inside a Jupyter kernel (IPython with a kernel app), where a widget bar shows."""
    ipython = sys.modules.get("IPython")
    if ipython is None:
        return False
    try:
        shell = ipython.get_ipython()
    except Exception:  # an IPython too old or half set up: no notebook to speak of
        return False
    return shell is not None and "IPKernelApp" in getattr(shell, "config", {})


def _is_terminal(stream):
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError):  # no isatty, or a closed stream
        return False


class Progress:
    """progress: True (the default) shows a bar where it can be seen: a widget bar (tqdm.auto) in a
    Jupyter notebook, a text bar on stderr when stderr is a terminal, and nothing when the output
    is neither (a log file, a pipe); "bar" shows it in any case (text on stderr outside a notebook);
    False/None shows nothing; a callable ``progress(done, total, acceptance)`` is called after
    every chunk of transitions (acceptance is NaN during burn-in, where the sampler counts no
    acceptances)."""

    def __init__(self, progress, total, description):
        self.total = total
        self.callback = None
        self.bar = None
        if callable(progress):
            self.callback = progress
            return
        if isinstance(progress, str):
            if progress != ALWAYS:
                raise ValueError(f"ERROR: progress takes True, False, '{ALWAYS}' or a callable, not {progress!r}")
        elif not progress:
            return
        notebook = _in_notebook()
        if not (notebook or progress == ALWAYS or _is_terminal(sys.stderr)):
            return
        try:
            import tqdm.std
        except ImportError:
            warnings.warn("zeldream: a progress bar needs tqdm (Debian: python3-tqdm); no progress shown")
            return
        # mininterval keeps the bar to a few redraws a second whatever the chunk size.
        settings = dict(total=total, desc=description, unit="transition", mininterval=0.25)
        if notebook:
            try:
                from tqdm.auto import tqdm as notebook_bar

                self.bar = notebook_bar(**settings)
                return
            except ImportError:  # the widget needs ipywidgets: fall back to text
                pass
        self.bar = tqdm.std.tqdm(file=sys.stderr, dynamic_ncols=True, **settings)

    @property
    def is_shown(self):
        return self.bar is not None or self.callback is not None

    def update(self, done, acceptance):
        if self.callback is not None:
            self.callback(done, self.total, acceptance)
        if self.bar is not None:
            self.bar.update(done - self.bar.n)
            if acceptance == acceptance:  # not NaN
                self.bar.set_postfix_str(f"acceptance {acceptance:.3f}", refresh=False)

    def close(self):
        if self.bar is not None:
            self.bar.close()
