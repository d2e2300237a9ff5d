import time


class RetryPolicy:
    """Retries a failing network call with exponential backoff."""

    def __init__(self, attempts=5, base_delay=0.1):
        self.attempts = attempts
        self.base_delay = base_delay

    def run(self, call):
        """Calls `call` until it succeeds or the attempts are used up."""
        for attempt in range(self.attempts):
            try:
                return call()
            except ConnectionError:
                time.sleep(self.base_delay * (2 ** attempt))
        raise ConnectionError("all retries failed")
