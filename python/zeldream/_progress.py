"""The progress report of a sampling run: a tqdm bar, a caller's function, or nothing."""

import sys
import warnings


class Progress:
    """progress: True (a tqdm bar on stderr), False/None (nothing), or a callable
    ``progress(done, total, acceptance)`` called after every chunk of transitions (acceptance is
    NaN during burn-in, where the sampler counts no acceptances)."""

    def __init__(self, progress, total, description):
        self.total = total
        self.callback = None
        self.bar = None
        if callable(progress):
            self.callback = progress
        elif progress:
            try:
                from tqdm import tqdm
            except ImportError:
                warnings.warn("zeldream: progress=True needs tqdm (Debian: python3-tqdm); no progress shown")
                return
            # mininterval keeps the bar to a few redraws a second whatever the chunk size.
            self.bar = tqdm(total=total, desc=description, unit="transition", mininterval=0.25,
                            file=sys.stderr, dynamic_ncols=True)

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
