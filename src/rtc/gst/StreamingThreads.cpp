// The engine's own streaming threads: GStreamer's pad tasks of the engine's
// pipelines run on them instead of on GLib's shared pool.
//
// GLib's pool lets a thread go half a second after its task ends, so every
// call made its streaming threads anew, and each new thread may take another
// malloc arena, which keeps what the call freed there. These threads stay for
// the engine's life and take each new task, so the next call allocates where
// the last one freed. The set grows to the most tasks that ran at once and no
// further; a task is never kept waiting for a thread.

#include <rtc/gst/GstInternal.h>

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace yx::rtc {

namespace {

constexpr char kThreadName[] = "yx-rtc-stream";

}  // namespace

// The threads and the tasks waiting for one; shared with the pool object,
// which a pipeline may keep past the engine.
struct StreamingThreads::Workers : std::enable_shared_from_this<Workers> {
    struct Job {
        GstTaskPoolFunction fn;
        gpointer data;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;

    // False once stopping, or when no thread could be started.
    bool push(GstTaskPoolFunction fn, gpointer data) {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        jobs.push_back({fn, data});
        if (idle >= jobs.size()) {
            ready.notify_one();
            return true;
        }
        try {
            // The thread keeps the state it waits on: an engine that ends while
            // a pipeline of its still streams leaves the thread to that pipeline.
            threads.emplace_back([self = shared_from_this()] { self->run(); });
        } catch (const std::system_error&) {
            jobs.pop_back();
            return false;
        }
        return true;
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), kThreadName);
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            ready.wait(lock, [this] { return stopping || !jobs.empty(); });
            --idle;
            if (jobs.empty()) return;
            const Job job = jobs.front();
            jobs.pop_front();
            lock.unlock();
            job.fn(job.data);
            // A task names the thread after its pad; an idle one goes by its own name.
            ::pthread_setname_np(::pthread_self(), kThreadName);
            lock.lock();
        }
    }
};

namespace {

// A GstTaskPool whose push hands the task to the workers.
struct YxTaskPool {
    GstTaskPool parent;
    std::shared_ptr<StreamingThreads::Workers>* workers;
};
struct YxTaskPoolClass {
    GstTaskPoolClass parent_class;
};

G_DEFINE_TYPE(YxTaskPool, yx_task_pool, GST_TYPE_TASK_POOL)

void yxTaskPoolPrepare(GstTaskPool*, GError**) {}
void yxTaskPoolCleanup(GstTaskPool*) {}

gpointer yxTaskPoolPush(GstTaskPool* pool, GstTaskPoolFunction fn, gpointer data, GError** error) {
    auto* self = reinterpret_cast<YxTaskPool*>(pool);
    if (!(*self->workers)->push(fn, data)) {
        g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_FAILED,
                    "no streaming thread for the task");
    }
    return nullptr;  // nothing to join: the task has ended when its function returns
}

void yxTaskPoolFinalize(GObject* object) {
    delete reinterpret_cast<YxTaskPool*>(object)->workers;
    G_OBJECT_CLASS(yx_task_pool_parent_class)->finalize(object);
}

void yx_task_pool_class_init(YxTaskPoolClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = yxTaskPoolFinalize;
    auto* pool = GST_TASK_POOL_CLASS(klass);
    pool->prepare = yxTaskPoolPrepare;
    pool->cleanup = yxTaskPoolCleanup;
    pool->push = yxTaskPoolPush;
}

void yx_task_pool_init(YxTaskPool* self) {
    self->workers = new std::shared_ptr<StreamingThreads::Workers>();
}

// A task of an engine pipeline is given the engine's pool as it is made
// (GStreamer asks the bus's sync handler before the task starts). Every
// message goes on as it would without the handler: one dropped here would be
// freed on the posting thread, which may hold what the message refers to last.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer pool) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return GST_BUS_PASS;
    GstStreamStatusType type{};
    GstElement* owner = nullptr;
    gst_message_parse_stream_status(message, &type, &owner);
    const GValue* object = gst_message_get_stream_status_object(message);
    if (type == GST_STREAM_STATUS_TYPE_CREATE && object && G_VALUE_HOLDS(object, GST_TYPE_TASK))
        gst_task_set_pool(GST_TASK(g_value_get_object(object)), GST_TASK_POOL(pool));
    return GST_BUS_PASS;
}

}  // namespace

StreamingThreads::StreamingThreads()
    : workers_(std::make_shared<Workers>()),
      pool_(GST_TASK_POOL(gst_object_ref_sink(g_object_new(yx_task_pool_get_type(), nullptr)))) {
    *reinterpret_cast<YxTaskPool*>(pool_)->workers = workers_;
}

StreamingThreads::~StreamingThreads() {
    std::vector<std::thread> threads;
    std::size_t busy = 0;
    {
        std::lock_guard lock(workers_->mutex);
        workers_->stopping = true;
        threads = std::move(workers_->threads);
        busy = threads.size() - workers_->idle;
    }
    workers_->ready.notify_all();
    // The engine's pipelines have stopped before it ends, and with them their
    // tasks. A thread still busy runs a pipeline that did not: it is left to
    // end with that pipeline rather than waited for.
    if (busy) logf(LogSeverity::Warning, "%zu streaming threads busy as the engine ends", busy);
    for (auto& t : threads) {
        if (busy || t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    gst_object_unref(pool_);
}

void StreamingThreads::adopt(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, gst_object_ref(pool_), gst_object_unref);
    gst_object_unref(bus);
}

std::size_t StreamingThreads::threadCount() const {
    std::lock_guard lock(workers_->mutex);
    return workers_->threads.size();
}

}  // namespace yx::rtc
